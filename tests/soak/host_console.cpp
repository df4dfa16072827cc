/*
 * Runs the firmware's console in-process, with this object owning the chips on the double's bus.
 * Construction brings the board up and then fills the chosen sockets; after that, keys go in one
 * at a time and the terminal's new output comes back. The board, bus and console state are global,
 * so two live instances would share them.
 */
#include "host_console.h"

#include <stdexcept>

#include "console_power_up.h"
#include "hal_double.h"
#include "main.h"
#include "my_defines.h"

I2C_HandleTypeDef hi2c1;
UART_HandleTypeDef huart2;
TIM_HandleTypeDef htim2;

HostConsole::HostConsole(const tolvenor::devices::ChipSockets &chips) : kinds_(chips) {
    // Comes before any chip is attached, since the bring-up resets the double.
    if (!console_power_up()) {
        throw std::runtime_error("the driver-library double refused the board's bring-up");
    }
    for (int s = 0; s < tolvenor::devices::kChipSockets; ++s) {
        if (chips[static_cast<std::size_t>(s)]) {
            insert(s);
        }
    }
}

HostConsole::~HostConsole() {
    for (int s = 0; s < tolvenor::devices::kChipSockets; ++s) {
        remove(s);
    }
}

std::string HostConsole::type(std::uint8_t key) {
    const std::size_t before = hal_double::terminal().size();
    hal_double::uart_receive(key);
    // The receive path raises this flag for a key awaiting the main loop.
    while (trata_dtmenu != FALSE) {
        passo_laco_principal();
    }
    return hal_double::terminal().substr(before);
}

void HostConsole::insert(int socket) {
    auto &c = chips_[static_cast<std::size_t>(socket)];
    if (c) {
        return;
    }
    c = std::make_unique<tolvenor::devices::Eeprom24>(
        hal_double::clock(), static_cast<std::uint8_t>(socket), tolvenor::devices::Eeprom24::kDefaultWriteCycle,
        kinds_[static_cast<std::size_t>(socket)].value_or(tolvenor::devices::kBenchChip));
    hal_double::bus().attach(*c);
}

void HostConsole::remove(int socket) {
    auto &c = chips_[static_cast<std::size_t>(socket)];
    if (!c) {
        return;
    }
    // The bus was given a reference to the chip, so it must let go before the chip is destroyed.
    hal_double::bus().detach(*c);
    c.reset();
}
