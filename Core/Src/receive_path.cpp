// Console receive path: the USART2 receive callbacks and one pass of the
// main loop. The interrupt and the loop share a one-character mailbox, byte 0
// of recch plus the flag trata_dtmenu; a newer character overwrites an
// unhandled one.
#include "console.h"
#include "main.h"
#include "my_defines.h"

uint8_t recch[4];
volatile uint8_t trata_dtmenu;

static void arma_recepcao(void) { HAL_UART_Receive_IT(&huart2, recch, 1); }

// Runs in the USART2 interrupt after the driver has stored the byte and
// disarmed the reception. While the main loop is transmitting, the echo is
// refused (HAL_BUSY) and the character is still handed on.
extern "C" void HAL_UART_RxCpltCallback(UART_HandleTypeDef *huart) {
    if (huart->Instance != USART2) {
        return;
    }
    HAL_UART_Transmit(&huart2, recch, 1, 10);
    trata_dtmenu = TRUE;
    arma_recepcao();
}

// An overrun with no byte waiting ends the reception inside the driver; arm
// it again so the next character typed is received. When the error passed
// with the reception still armed, the driver refuses this (HAL_BUSY) and
// nothing changes.
extern "C" void HAL_UART_ErrorCallback(UART_HandleTypeDef *huart) {
    if (huart->Instance != USART2) {
        return;
    }
    arma_recepcao();
}

void passo_laco_principal(void) {
    // The callback's re-arm is refused while a transmission from this loop
    // holds the handle's lock, and a transmit timeout abandons an armed
    // reception: either way the console would stay deaf. Nothing can arm it
    // behind our back while it is disarmed (its interrupts are off then).
    if (huart2.RxState == HAL_UART_STATE_READY) {
        arma_recepcao();
    }

    if (trata_dtmenu == FALSE) {
        return;
    }
    // Take the character and clear the flag as one step: a reception that
    // completed between the two would otherwise be handled twice. The byte is
    // read as a volatile access so it cannot drift past the unmasking.
    HAL_NVIC_DisableIRQ(USART2_IRQn);
    const uint8_t carac = *static_cast<volatile uint8_t *>(&recch[0]);
    trata_dtmenu = FALSE;
    HAL_NVIC_EnableIRQ(USART2_IRQn);

    trata_usart(carac);
}
