// The driver-library double as main's bring-up leaves it: a fresh clock and
// bus, hi2c1 and huart2 initialised as on the board. For every host program
// and fixture that runs firmware code, whoever defines the two handles.
#pragma once

#include "hal_double.h"

extern I2C_HandleTypeDef hi2c1;
extern UART_HandleTypeDef huart2;

// False when the double refuses either handle's set-up.
inline bool board_bring_up() {
    hal_double::reset();
    hi2c1 = {};
    hi2c1.Instance = I2C1;
    hi2c1.Init.ClockSpeed = 100000;
    hi2c1.Init.AddressingMode = I2C_ADDRESSINGMODE_7BIT;
    huart2 = {};
    huart2.Instance = USART2;
    huart2.Init.BaudRate = 115200;
    huart2.Init.Mode = UART_MODE_TX_RX;
    const bool i2c_ready = HAL_I2C_Init(&hi2c1) == HAL_OK;
    return HAL_UART_Init(&huart2) == HAL_OK && i2c_ready;
}
