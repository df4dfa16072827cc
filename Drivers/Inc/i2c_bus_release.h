// Internal to the driver library: freeing an I2C bus left busy by a transfer
// abandoned on its deadline.
#pragma once

#include "stm32f4xx_hal_i2c.h"

// Lets SDA go, clocks SCL by hand until the slave that holds SDA lets go too
// (at most nine pulses), sends a STOP, puts the pins back on the peripheral
// and reprograms it.
void i2c_release_bus(I2C_HandleTypeDef *hi2c);
