// Empty callbacks and board globals the firmware may or may not define. The
// firmware's own definitions, when linked, take their place.
#include "stm32f4xx_hal.h"

#define HAL_DOUBLE_WEAK __attribute__((weak))

extern "C" {

HAL_DOUBLE_WEAK void HAL_MspInit(void) {}
HAL_DOUBLE_WEAK void HAL_I2C_MspInit(I2C_HandleTypeDef *) {}
HAL_DOUBLE_WEAK void HAL_UART_MspInit(UART_HandleTypeDef *) {}
HAL_DOUBLE_WEAK void HAL_TIM_Base_MspInit(TIM_HandleTypeDef *) {}
HAL_DOUBLE_WEAK void HAL_UART_RxCpltCallback(UART_HandleTypeDef *) {}
HAL_DOUBLE_WEAK void HAL_UART_ErrorCallback(UART_HandleTypeDef *) {}
HAL_DOUBLE_WEAK void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef *) {}

HAL_DOUBLE_WEAK uint32_t SystemCoreClock = 16000000U; // HSI after reset
HAL_DOUBLE_WEAK extern const uint8_t AHBPrescTable[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
HAL_DOUBLE_WEAK extern const uint8_t APBPrescTable[8] = {0, 0, 0, 0, 1, 2, 3, 4};
}
