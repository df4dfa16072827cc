// The driver-library handles that main defines on the board, for host tests
// that link the console and the EEPROM bank driver without main.
#include "stm32f4xx_hal.h"

I2C_HandleTypeDef hi2c1;
UART_HandleTypeDef huart2;
TIM_HandleTypeDef htim2;
