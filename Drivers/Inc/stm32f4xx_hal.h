// Our driver library: the subset of the STM32F4 HAL API that Tolvenor calls.
// The firmware image links the register-level implementation in Drivers/Src;
// the host tests link a double of it.
#pragma once

#include "stm32f4xx_hal_conf.h"
#include "stm32f4xx_hal_cortex.h"
#include "stm32f4xx_hal_def.h"
#include "stm32f4xx_hal_gpio.h"
#include "stm32f4xx_hal_i2c.h"
#include "stm32f4xx_hal_rcc.h"
#include "stm32f4xx_hal_tim.h"
#include "stm32f4xx_hal_uart.h"

#define HAL_TICK_FREQ_DEFAULT 1U // ms added per tick interrupt

extern "C" {
extern volatile uint32_t uwTick;
extern uint32_t uwTickPrio;
extern uint8_t uwTickFreq;
extern uint32_t SystemCoreClock;
extern const uint8_t AHBPrescTable[16];
extern const uint8_t APBPrescTable[8];

void HAL_MspInit(void);
}

HAL_StatusTypeDef HAL_Init(void);
HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority);
void HAL_IncTick(void);
uint32_t HAL_GetTick(void);
void HAL_Delay(uint32_t Delay);
