#include "host_console.h"

#include <cstring>

#include "console.h"
#include "eeprom_bank.h"
#include "hal_double.h"
#include "main.h"
#include "my_defines.h"

I2C_HandleTypeDef hi2c1;
UART_HandleTypeDef huart2;
TIM_HandleTypeDef htim2;

HostConsole::HostConsole(const std::array<bool, kSockets> &present) {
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
    // The firmware's statics as at power-up.
    maq_est = opcao = dado = end1 = end2 = end3 = end4 = 0;
    endereco = end_ini = end_final = 0;
    banco = NCIS;
    std::memset(recch, 0, sizeof recch);
    trata_dtmenu = FALSE;
    HAL_UART_Receive_IT(&huart2, recch, 1);
    for (int s = 0; s < kSockets; ++s)
        if (present[static_cast<std::size_t>(s)]) insert(s);
}

HostConsole::~HostConsole() {
    for (int s = 0; s < kSockets; ++s) remove(s);
}

std::string HostConsole::type(std::uint8_t key) {
    const std::size_t before = hal_double::terminal().size();
    hal_double::uart_receive(key);
    while (trata_dtmenu != FALSE) passo_laco_principal();
    return hal_double::terminal().substr(before);
}

void HostConsole::insert(int socket) {
    auto &c = chips_[static_cast<std::size_t>(socket)];
    if (c) return;
    c = std::make_unique<tolvenor::devices::Eeprom24>(hal_double::clock(), static_cast<std::uint8_t>(socket));
    hal_double::bus().attach(*c);
}

void HostConsole::remove(int socket) {
    auto &c = chips_[static_cast<std::size_t>(socket)];
    if (!c) return;
    hal_double::bus().detach(*c);
    c.reset();
}
