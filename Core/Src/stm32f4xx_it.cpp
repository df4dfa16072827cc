// Exception and interrupt handlers. SysTick, TIM2 and USART2 carry the
// running system; faults stop the core where a debugger can find it.
#include "stm32f4xx_it.h"

#include "main.h"

extern "C" {

// Faults report nothing: they spin above every configurable priority, so the
// tick, the live LED and the console stop with them.
void NMI_Handler(void) {
    for (;;) {
    }
}

void HardFault_Handler(void) {
    for (;;) {
    }
}

void MemManage_Handler(void) {
    for (;;) {
    }
}

void BusFault_Handler(void) {
    for (;;) {
    }
}

void UsageFault_Handler(void) {
    for (;;) {
    }
}

// Never raised by the firmware.
void SVC_Handler(void) {}
void DebugMon_Handler(void) {}
void PendSV_Handler(void) {}

void SysTick_Handler(void) { HAL_IncTick(); }

void TIM2_IRQHandler(void) { HAL_TIM_IRQHandler(&htim2); }

void USART2_IRQHandler(void) { HAL_UART_IRQHandler(&huart2); }

} // extern "C"
