// Common types of our driver library: status codes, the handle lock and the
// peripheral instances the firmware names. The register layouts behind the
// instance types live in stm32f446_regs.h, which only the driver sources use.
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum {
    HAL_OK = 0x00U,
    HAL_ERROR = 0x01U,
    HAL_BUSY = 0x02U,
    HAL_TIMEOUT = 0x03U,
} HAL_StatusTypeDef;

typedef enum {
    HAL_UNLOCKED = 0x00U,
    HAL_LOCKED = 0x01U,
} HAL_LockTypeDef;

#define HAL_MAX_DELAY 0xFFFFFFFFU

// Register blocks, complete only in stm32f446_regs.h.
struct GPIO_TypeDef;
struct USART_TypeDef;
struct I2C_TypeDef;
struct TIM_TypeDef;

// Peripheral base addresses (RM0390, section 2.2.2, memory map).
#define TOLVENOR_PERIPH(type, addr) (reinterpret_cast<type *>(static_cast<std::uintptr_t>(addr)))
#define GPIOA TOLVENOR_PERIPH(GPIO_TypeDef, 0x40020000U)
#define GPIOB TOLVENOR_PERIPH(GPIO_TypeDef, 0x40020400U)
#define GPIOC TOLVENOR_PERIPH(GPIO_TypeDef, 0x40020800U)
#define GPIOH TOLVENOR_PERIPH(GPIO_TypeDef, 0x40021C00U)
#define USART2 TOLVENOR_PERIPH(USART_TypeDef, 0x40004400U)
#define I2C1 TOLVENOR_PERIPH(I2C_TypeDef, 0x40005400U)
#define TIM2 TOLVENOR_PERIPH(TIM_TypeDef, 0x40000000U)
#define TIM3 TOLVENOR_PERIPH(TIM_TypeDef, 0x40000400U)
