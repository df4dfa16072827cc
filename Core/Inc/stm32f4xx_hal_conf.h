// Build-time configuration of the driver library for this board.
#pragma once

#define HSE_VALUE 8000000U  // Nucleo-F446RE: 8 MHz from the ST-LINK's MCO
#define HSI_VALUE 16000000U // internal oscillator
#define TICK_INT_PRIORITY 0U
#define INSTRUCTION_CACHE_ENABLE 1U
#define DATA_CACHE_ENABLE 1U
#define PREFETCH_ENABLE 1U
#define USE_HAL_UART_REGISTER_CALLBACKS 0U
