// The Nucleo-F446RE as the bench wires it: the chip's models on one machine,
// the LED on PA5, B1 on PC13, USART2 to the terminal, I2C1 to the EEPROM
// sockets, and OSC_IN driven by the ST-LINK's 8 MHz clock, a crystal, or
// nothing at all.
#pragma once

#include <array>
#include <memory>

#include "board/bus_line_check.h"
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

    // LD2 hangs from PA5 to ground through its resistor: it lights only
    // while the pin drives high, push-pull.
    bool led_lit();
    // The board has no pull-up on PA5, so an open-drain PA5 never lights LD2:
    // reported (not honoured) when PA5 becomes one.
    void check_led_pin();
    // Whether a frame USART2 sends reaches the terminal: only through PA2 as
    // AF7, and not open-drain without a pull-up (the ST-LINK's RX line has
    // none). Each way it fails is reported when it begins.
    bool tx_pin_usable();
    // PB8/PB9 taken from I2C1 as GPIO outputs (the firmware freeing the bus by hand).
    bool bus_pins_gpio();
    // Who moved a bus line seen on its pin: a line held by an injected fault
    // (taken or let go), the firmware's own latch, or a chip sending.
    LineDriver line_driver(bool scl, bool level);

private:
    Reporter &reporter_;
    bool led_open_drain_reported_ = false, tx_unrouted_reported_ = false, tx_floating_reported_ = false;
    std::array<bool, 2> fault_holds_{}; // SCL, SDA held by an injected fault at their last change
};

} // namespace tolvenor::mcu
