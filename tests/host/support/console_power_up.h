// The firmware's console on the driver-library double as it stands at
// power-up: the board brought up, the console's statics at their power-up
// values and the first reception armed. One definition for the host tests,
// the fuzz target and the soak.
#pragma once

#include <cstring>

#include "board_bring_up.h"
#include "console.h"
#include "eeprom_bank.h"
#include "main.h"
#include "my_defines.h"

// The console's statics as the C start-up code leaves them; the double untouched.
inline void console_statics_power_up() {
    maq_est = opcao = dado = end1 = end2 = end3 = end4 = 0;
    endereco = end_ini = end_final = 0;
    banco = NCIS;
    std::memset(TxBuffer, 0, sizeof TxBuffer);
    std::memset(p, 0, sizeof p);
    std::memset(recch, 0, sizeof recch);
    trata_dtmenu = FALSE;
}

// False when the double refuses a step of the bring-up.
inline bool console_power_up() {
    if (!board_bring_up()) {
        return false;
    }
    console_statics_power_up();
    return HAL_UART_Receive_IT(&huart2, recch, 1) == HAL_OK;
}
