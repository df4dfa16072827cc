// The firmware's console on the driver-library double as main leaves it at
// power-up: a fresh double, hi2c1 and huart2 set up as the board's bring-up
// does, the console's statics at their power-up values and the first
// reception armed. For programs that run the console's code on the host
// (fuzz target, soak), which define hi2c1 and huart2 themselves.
#pragma once

#include <cstring>

#include "console.h"
#include "eeprom_bank.h"
#include "hal_double.h"
#include "main.h"
#include "my_defines.h"

extern I2C_HandleTypeDef hi2c1;
extern UART_HandleTypeDef huart2;

inline void console_power_up() {
    hal_double::reset();
    hi2c1 = {};
    hi2c1.Instance = I2C1;
    hi2c1.Init.ClockSpeed = 100000;
    hi2c1.Init.AddressingMode = I2C_ADDRESSINGMODE_7BIT;
    HAL_I2C_Init(&hi2c1);
    huart2 = {};
    huart2.Instance = USART2;
    huart2.Init.BaudRate = 115200;
    huart2.Init.Mode = UART_MODE_TX_RX;
    HAL_UART_Init(&huart2);
    maq_est = opcao = dado = end1 = end2 = end3 = end4 = 0;
    endereco = end_ini = end_final = 0;
    banco = NCIS;
    std::memset(TxBuffer, 0, sizeof TxBuffer);
    std::memset(p, 0, sizeof p);
    std::memset(recch, 0, sizeof recch);
    trata_dtmenu = FALSE;
    HAL_UART_Receive_IT(&huart2, recch, 1);
}
