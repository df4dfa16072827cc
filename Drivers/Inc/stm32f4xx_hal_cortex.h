// Interrupt controller and processor-level operations.
#pragma once

#include "stm32f4xx_hal_def.h"

// Device interrupt numbers used by the firmware (RM0390, table 38); the
// processor's own exceptions are negative.
typedef enum {
    SysTick_IRQn = -1,
    TIM2_IRQn = 28,
    USART2_IRQn = 38,
    EXTI15_10_IRQn = 40,
} IRQn_Type;

// Priority grouping: the value written to AIRCR.PRIGROUP.
#define NVIC_PRIORITYGROUP_0 0x00000007U // 0 bits pre-emption, 4 bits sub-priority
#define NVIC_PRIORITYGROUP_4 0x00000003U // 4 bits pre-emption, 0 bits sub-priority

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup);
void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority);
void HAL_NVIC_EnableIRQ(IRQn_Type IRQn);
void HAL_NVIC_DisableIRQ(IRQn_Type IRQn);

// Masks and unmasks interrupts at the processor (PRIMASK).
extern "C" void __disable_irq(void);
extern "C" void __enable_irq(void);
