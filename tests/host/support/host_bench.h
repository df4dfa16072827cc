// Fixture base for tests of firmware code on the double: a fresh clock and
// bus, and hi2c1/huart2 initialised as the board's bring-up leaves them.
#pragma once

#include <gtest/gtest.h>

#include "hal_double.h"

extern I2C_HandleTypeDef hi2c1;
extern UART_HandleTypeDef huart2;

class HostBench : public ::testing::Test {
protected:
    void SetUp() override {
        hal_double::reset();
        hi2c1 = {};
        hi2c1.Instance = I2C1;
        hi2c1.Init.ClockSpeed = 100000;
        hi2c1.Init.AddressingMode = I2C_ADDRESSINGMODE_7BIT;
        ASSERT_EQ(HAL_I2C_Init(&hi2c1), HAL_OK);
        huart2 = {};
        huart2.Instance = USART2;
        huart2.Init.BaudRate = 115200;
        huart2.Init.Mode = UART_MODE_TX_RX;
        ASSERT_EQ(HAL_UART_Init(&huart2), HAL_OK);
        hal_double::bus().clear_log();
    }
};
