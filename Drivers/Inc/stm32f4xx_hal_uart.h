// USART in asynchronous mode: blocking transmit, interrupt-driven receive.
#pragma once

#include "stm32f4xx_hal_def.h"

#define UART_WORDLENGTH_8B 0x00000000U
#define UART_STOPBITS_1 0x00000000U
#define UART_PARITY_NONE 0x00000000U
#define UART_MODE_RX 0x00000004U
#define UART_MODE_TX 0x00000008U
#define UART_MODE_TX_RX 0x0000000CU
#define UART_HWCONTROL_NONE 0x00000000U
#define UART_OVERSAMPLING_16 0x00000000U

// Error code bits recorded in the handle.
#define HAL_UART_ERROR_NONE 0x00000000U
#define HAL_UART_ERROR_PE 0x00000001U
#define HAL_UART_ERROR_NE 0x00000002U
#define HAL_UART_ERROR_FE 0x00000004U
#define HAL_UART_ERROR_ORE 0x00000008U

typedef enum {
    HAL_UART_STATE_RESET = 0x00U,   // not yet initialised
    HAL_UART_STATE_READY = 0x20U,   // initialised, nothing under way
    HAL_UART_STATE_BUSY = 0x24U,    // initialisation under way
    HAL_UART_STATE_BUSY_TX = 0x21U, // transmission under way (gState)
    HAL_UART_STATE_BUSY_RX = 0x22U, // reception armed (RxState)
    HAL_UART_STATE_ERROR = 0xE0U,
} HAL_UART_StateTypeDef;

typedef struct {
    uint32_t BaudRate;
    uint32_t WordLength;
    uint32_t StopBits;
    uint32_t Parity;
    uint32_t Mode;
    uint32_t HwFlowCtl;
    uint32_t OverSampling;
} UART_InitTypeDef;

typedef struct __UART_HandleTypeDef {
    USART_TypeDef *Instance;
    UART_InitTypeDef Init;
    const uint8_t *pTxBuffPtr;
    uint16_t TxXferSize;
    volatile uint16_t TxXferCount;
    uint8_t *pRxBuffPtr;
    uint16_t RxXferSize;
    volatile uint16_t RxXferCount;
    // Taken by the main loop's calls and by the receive interrupt's: every
    // access must reach memory, or the optimiser merges take and release.
    volatile HAL_LockTypeDef Lock;
    volatile HAL_UART_StateTypeDef gState;  // transmit side and global state
    volatile HAL_UART_StateTypeDef RxState; // receive side
    volatile uint32_t ErrorCode;
} UART_HandleTypeDef;

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef *huart);
HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef *huart, const uint8_t *pData, uint16_t Size, uint32_t Timeout);
HAL_StatusTypeDef HAL_UART_Receive_IT(UART_HandleTypeDef *huart, uint8_t *pData, uint16_t Size);
void HAL_UART_IRQHandler(UART_HandleTypeDef *huart);

// Callbacks: the library provides empty weak defaults; the firmware replaces
// the ones it needs by defining a function of the same name.
extern "C" void HAL_UART_MspInit(UART_HandleTypeDef *huart);
extern "C" void HAL_UART_RxCpltCallback(UART_HandleTypeDef *huart);
extern "C" void HAL_UART_ErrorCallback(UART_HandleTypeDef *huart);
