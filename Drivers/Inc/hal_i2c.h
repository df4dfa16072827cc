// Internal to the driver library: what hal_i2c.cpp offers its other parts.
#pragma once

#include "stm32f4xx_hal_i2c.h"

// Disables the peripheral, resets it (SWRST) and programs it again from
// hi2c->Init, leaving it enabled. Fails only for settings the peripheral
// cannot take (PCLK1 too low, a speed other than standard mode).
HAL_StatusTypeDef i2c_program(I2C_HandleTypeDef *hi2c);
