// Board pins of the Nucleo-F446RE as Tolvenor uses them, the console's
// receive mailbox and the set-up failure stop.
#pragma once

#include <cstdint>

#include "stm32f4xx_hal.h"

#define B1_Pin GPIO_PIN_13 // user push-button, active low
#define B1_GPIO_Port GPIOC
#define USART_TX_Pin GPIO_PIN_2
#define USART_TX_GPIO_Port GPIOA
#define USART_RX_Pin GPIO_PIN_3
#define USART_RX_GPIO_Port GPIOA
#define LED_Live_Pin GPIO_PIN_5 // green user LED LD2, high = on
#define LED_Live_GPIO_Port GPIOA
#define TMS_Pin GPIO_PIN_13 // debug pins: left in their reset function
#define TMS_GPIO_Port GPIOA
#define TCK_Pin GPIO_PIN_14
#define TCK_GPIO_Port GPIOA
#define SWO_Pin GPIO_PIN_3
#define SWO_GPIO_Port GPIOB

extern I2C_HandleTypeDef hi2c1;
extern TIM_HandleTypeDef htim2;
extern UART_HandleTypeDef huart2;

// One-character mailbox between the USART2 interrupt and the main loop:
// byte 0 of recch holds the last character received, trata_dtmenu is TRUE
// while it waits to be handled. Bytes 1 to 3 carry nothing.
extern "C" {
extern uint8_t recch[4];
extern volatile uint8_t trata_dtmenu;
}

// One pass of the main loop: keeps the reception armed and hands a waiting
// character to the menu state machine.
void passo_laco_principal(void);

extern "C" void Error_Handler(void);
