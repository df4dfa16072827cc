// General-purpose timer as a time base with its update interrupt.
#pragma once

#include "stm32f4xx_hal_def.h"

// A timer serves as a periodic tick that reaches the program through an interrupt callback.
// HAL_TIM_Base_Init applies the handle's Init values, the clock source and master settings go
// through the same handle, and HAL_TIM_Base_Start_IT starts the counter. The timer's interrupt
// vector has to call HAL_TIM_IRQHandler, which leads to HAL_TIM_PeriodElapsedCallback.
#define TIM_COUNTERMODE_UP 0x00000000U
#define TIM_CLOCKDIVISION_DIV1 0x00000000U
#define TIM_AUTORELOAD_PRELOAD_DISABLE 0x00000000U
#define TIM_AUTORELOAD_PRELOAD_ENABLE 0x00000080U
#define TIM_CLOCKSOURCE_INTERNAL 0x00001000U
#define TIM_TRGO_RESET 0x00000000U
#define TIM_MASTERSLAVEMODE_DISABLE 0x00000000U

typedef enum {
    HAL_TIM_STATE_RESET = 0x00U,
    HAL_TIM_STATE_READY = 0x01U,
    HAL_TIM_STATE_BUSY = 0x02U,
} HAL_TIM_StateTypeDef;

typedef struct {
    // The hardware divides by Prescaler + 1 and an up-count lasts Period + 1 steps: from a 90 MHz
    // timer clock, 89 gives 1 MHz and 999 then gives 1 kHz.
    uint32_t Prescaler;
    uint32_t CounterMode;
    uint32_t Period;
    uint32_t ClockDivision;
    uint32_t RepetitionCounter;
    uint32_t AutoReloadPreload;
} TIM_Base_InitTypeDef;

typedef struct {
    uint32_t ClockSource;
    uint32_t ClockPolarity;
    uint32_t ClockPrescaler;
    uint32_t ClockFilter;
} TIM_ClockConfigTypeDef;

typedef struct {
    uint32_t MasterOutputTrigger;
    uint32_t MasterSlaveMode;
} TIM_MasterConfigTypeDef;

typedef struct __TIM_HandleTypeDef {
    TIM_TypeDef *Instance;
    TIM_Base_InitTypeDef Init;
    HAL_LockTypeDef Lock;
    volatile HAL_TIM_StateTypeDef State;
} TIM_HandleTypeDef;

HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef *htim);
HAL_StatusTypeDef HAL_TIM_Base_Start_IT(TIM_HandleTypeDef *htim);
HAL_StatusTypeDef HAL_TIM_ConfigClockSource(TIM_HandleTypeDef *htim, TIM_ClockConfigTypeDef *sClockSourceConfig);
HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef *htim,
                                                        TIM_MasterConfigTypeDef *sMasterConfig);
void HAL_TIM_IRQHandler(TIM_HandleTypeDef *htim);

extern "C" void HAL_TIM_Base_MspInit(TIM_HandleTypeDef *htim);
// Runs in interrupt context and serves every timer, so check htim->Instance before acting.
extern "C" void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef *htim);
