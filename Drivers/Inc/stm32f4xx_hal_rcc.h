// Clock tree: oscillators, PLL, bus dividers, peripheral clock enables.
#pragma once

#include "stm32f4xx_hal_def.h"

#define RCC_OSCILLATORTYPE_NONE 0x00000000U
#define RCC_OSCILLATORTYPE_HSE 0x00000001U
#define RCC_OSCILLATORTYPE_HSI 0x00000002U

#define RCC_HSE_OFF 0x00000000U
#define RCC_HSE_ON 0x00010000U
#define RCC_HSE_BYPASS 0x00050000U

#define RCC_PLL_NONE 0x00000000U
#define RCC_PLL_OFF 0x00000001U
#define RCC_PLL_ON 0x00000002U

#define RCC_PLLSOURCE_HSI 0x00000000U
#define RCC_PLLSOURCE_HSE 0x00400000U

#define RCC_PLLP_DIV2 0x00000002U
#define RCC_PLLP_DIV4 0x00000004U
#define RCC_PLLP_DIV6 0x00000006U
#define RCC_PLLP_DIV8 0x00000008U

#define RCC_CLOCKTYPE_SYSCLK 0x00000001U
#define RCC_CLOCKTYPE_HCLK 0x00000002U
#define RCC_CLOCKTYPE_PCLK1 0x00000004U
#define RCC_CLOCKTYPE_PCLK2 0x00000008U

#define RCC_SYSCLKSOURCE_HSI 0x00000000U
#define RCC_SYSCLKSOURCE_HSE 0x00000001U
#define RCC_SYSCLKSOURCE_PLLCLK 0x00000002U

// AHB divider: the HPRE field value placed at bits 7:4 of RCC_CFGR.
#define RCC_SYSCLK_DIV1 0x00000000U
#define RCC_SYSCLK_DIV2 0x00000080U
// APB dividers: the PPRE1 field value placed at bits 12:10 of RCC_CFGR.
#define RCC_HCLK_DIV1 0x00000000U
#define RCC_HCLK_DIV2 0x00001000U
#define RCC_HCLK_DIV4 0x00001400U
#define RCC_HCLK_DIV8 0x00001800U
#define RCC_HCLK_DIV16 0x00001C00U

#define FLASH_LATENCY_0 0x00000000U
#define FLASH_LATENCY_1 0x00000001U
#define FLASH_LATENCY_2 0x00000002U

#define HSE_STARTUP_TIMEOUT 100U        // ms
#define PLL_TIMEOUT_VALUE 2U            // ms
#define CLOCKSWITCH_TIMEOUT_VALUE 5000U // ms

typedef struct {
    uint32_t PLLState;
    uint32_t PLLSource;
    uint32_t PLLM;
    uint32_t PLLN;
    uint32_t PLLP;
    uint32_t PLLQ;
    uint32_t PLLR;
} RCC_PLLInitTypeDef;

typedef struct {
    uint32_t OscillatorType;
    uint32_t HSEState;
    uint32_t LSEState;
    uint32_t HSIState;
    uint32_t HSICalibrationValue;
    uint32_t LSIState;
    RCC_PLLInitTypeDef PLL;
} RCC_OscInitTypeDef;

typedef struct {
    uint32_t ClockType;
    uint32_t SYSCLKSource;
    uint32_t AHBCLKDivider;
    uint32_t APB1CLKDivider;
    uint32_t APB2CLKDivider;
} RCC_ClkInitTypeDef;

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef *RCC_OscInitStruct);
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef *RCC_ClkInitStruct, uint32_t FLatency);
uint32_t HAL_RCC_GetPCLK1Freq(void);

// Peripheral clock gates. Each enable sets the bit and reads the register back,
// so the peripheral is clocked before the next access (RM0390, 6.3.10 note).
typedef enum {
    TOLVENOR_CLK_GPIOA,
    TOLVENOR_CLK_GPIOB,
    TOLVENOR_CLK_GPIOC,
    TOLVENOR_CLK_GPIOH,
    TOLVENOR_CLK_USART2,
    TOLVENOR_CLK_I2C1,
    TOLVENOR_CLK_TIM2,
    TOLVENOR_CLK_PWR,
    TOLVENOR_CLK_SYSCFG,
} TolvenorClockGate;

void HAL_RCC_ClockGateEnable(TolvenorClockGate gate);

#define __HAL_RCC_GPIOA_CLK_ENABLE() HAL_RCC_ClockGateEnable(TOLVENOR_CLK_GPIOA)
#define __HAL_RCC_GPIOB_CLK_ENABLE() HAL_RCC_ClockGateEnable(TOLVENOR_CLK_GPIOB)
#define __HAL_RCC_GPIOC_CLK_ENABLE() HAL_RCC_ClockGateEnable(TOLVENOR_CLK_GPIOC)
#define __HAL_RCC_GPIOH_CLK_ENABLE() HAL_RCC_ClockGateEnable(TOLVENOR_CLK_GPIOH)
#define __HAL_RCC_USART2_CLK_ENABLE() HAL_RCC_ClockGateEnable(TOLVENOR_CLK_USART2)
#define __HAL_RCC_I2C1_CLK_ENABLE() HAL_RCC_ClockGateEnable(TOLVENOR_CLK_I2C1)
#define __HAL_RCC_TIM2_CLK_ENABLE() HAL_RCC_ClockGateEnable(TOLVENOR_CLK_TIM2)
#define __HAL_RCC_PWR_CLK_ENABLE() HAL_RCC_ClockGateEnable(TOLVENOR_CLK_PWR)
#define __HAL_RCC_SYSCFG_CLK_ENABLE() HAL_RCC_ClockGateEnable(TOLVENOR_CLK_SYSCFG)

// Power controller: regulator voltage scaling (PWR_CR.VOS, bits 15:14).
#define PWR_REGULATOR_VOLTAGE_SCALE1 0x0000C000U
#define PWR_REGULATOR_VOLTAGE_SCALE2 0x00008000U
#define PWR_REGULATOR_VOLTAGE_SCALE3 0x00004000U

// Writes VOS under its mask, then reads the field back.
void HAL_PWR_VoltageScalingConfig(uint32_t scale);
#define __HAL_PWR_VOLTAGESCALING_CONFIG(scale) HAL_PWR_VoltageScalingConfig(scale)
