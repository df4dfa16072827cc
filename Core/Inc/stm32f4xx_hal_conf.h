// Build-time configuration of the driver library for this board.
#pragma once

#define HSE_VALUE 8000000U  // Nucleo-F446RE: 8 MHz from the ST-LINK's MCO
#define HSI_VALUE 16000000U // internal oscillator
#define TICK_INT_PRIORITY 0U
#define INSTRUCTION_CACHE_ENABLE 1U
#define DATA_CACHE_ENABLE 1U
#define PREFETCH_ENABLE 1U
#define USE_HAL_UART_REGISTER_CALLBACKS 0U

// I2C1's lines on this board, which the library drives by hand to free a bus
// a target holds: SCL on PB8, SDA on PB9, alternate function 4.
#define I2C1_BUS_PORT GPIOB
#define I2C1_SCL_PIN GPIO_PIN_8
#define I2C1_SDA_PIN GPIO_PIN_9
#define I2C1_BUS_ALTERNATE GPIO_AF4_I2C1
