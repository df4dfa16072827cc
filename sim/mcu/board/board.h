// The Nucleo-F446RE as the bench wires it: the chip's models on one machine,
// the LED on PA5, B1 on PC13, USART2 to the terminal, I2C1 to the EEPROM
// sockets, and OSC_IN driven by the ST-LINK's 8 MHz clock, a crystal, or
// nothing at all.
#pragma once

#include <array>
#include <memory>

#include "tolvenor/devices/eeprom24.h"
#include "tolvenor/devices/i2c_bus.h"
#include "tolvenor/mcu/exti.h"
#include "tolvenor/mcu/flash_interface.h"
#include "tolvenor/mcu/general_timer.h"
#include "tolvenor/mcu/gpio.h"
#include "tolvenor/mcu/i2c.h"
#include "tolvenor/mcu/machine.h"
#include "tolvenor/mcu/pwr.h"
#include "tolvenor/mcu/rcc.h"
#include "tolvenor/mcu/syscfg.h"
#include "tolvenor/mcu/usart.h"

namespace tolvenor::mcu {

struct Board {
    static constexpr int kLedPin = 5;     // PA5, LD2
    static constexpr int kButtonPin = 13; // PC13, B1 (external pull-up, pressed = low)
    static constexpr int kTxPin = 2;      // PA2, USART2 TX to the ST-LINK's virtual COM port
    static constexpr int kRxPin = 3;      // PA3, USART2 RX from it
    static constexpr std::uint8_t kUsart2Alternate = 7;

    Board(EventQueue &events, Reporter &reporter);

    Rcc rcc;
    Machine machine;
    Soc soc;
    Pwr pwr;
    FlashInterface flash;
    std::array<std::unique_ptr<GpioPort>, 8> gpio;
    Syscfg syscfg;
    Exti exti;
    Usart usart2;
    GeneralTimer tim2;
    devices::I2cBus bus;
    std::unique_ptr<I2c> i2c1; // after the ports: it reads PB8/PB9's configuration
    std::array<std::unique_ptr<devices::Eeprom24>, devices::kChipSockets> sockets;

    GpioPort &port(char name) { return *gpio[static_cast<std::size_t>(name - 'A')]; }
    void reset(); // power-on: every model and the core
    // USART2's frames reach the terminal only through PA2 as AF7; keys reach
    // its receiver only through PA3 as AF7, and not in half-duplex, where it
    // listens on PA2.
    bool usart2_tx_routed();
    bool usart2_rx_routed();
    void connect_osc_in(HseSource source) { rcc.set_hse_source(source); }
};

} // namespace tolvenor::mcu
