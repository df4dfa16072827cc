/*
 * Builds the microcontroller's models around one machine, attaches them to it, and answers
 * questions about how the pins are wired. The answers are worked out from the current port
 * configuration at each call, so they follow whatever the firmware last set. Some calls also keep
 * state: check_led_pin() and tx_pin_usable() remember which problems are already reported, and
 * line_driver() remembers which lines a fault held.
 */
#include "board/board.h"

#include <string>

namespace tolvenor::mcu {

Board::Board(EventQueue &events, Reporter &reporter)
    : rcc(events, reporter), machine(events, reporter, rcc), soc{events, reporter, rcc, machine.irqs()}, pwr(soc, rcc),
      flash(soc, rcc), syscfg(soc), exti(soc, syscfg), usart2(soc, Usart::usart2()), tim2(soc, GeneralTimer::tim2()),
      reporter_(reporter) {
    // Eight ports, 'A' for index 0 up to 'H' for index 7, which is the mapping port() relies on.
    for (std::size_t i = 0; i < gpio.size(); ++i) {
        gpio[i] = std::make_unique<GpioPort>(soc, static_cast<char>('A' + i));
    }
    // Built here and not in the initializer list because port('B') exists only after the loop
    // above.
    i2c1 = std::make_unique<I2c>(soc, bus, port('B'), I2c::i2c1());
    machine.attach(rcc);
    machine.attach(pwr);
    machine.attach(flash);
    for (auto &p : gpio) {
        machine.attach(*p);
        exti.connect(*p);
    }
    machine.attach(syscfg);
    machine.attach(exti);
    machine.attach(usart2);
    machine.attach(tim2);
    machine.attach(*i2c1);
}

namespace {
bool alternate(const PinConfig &c, std::uint8_t af) { return c.mode == PinMode::Alternate && c.alternate == af; }
} // namespace

bool Board::usart2_tx_routed() { return alternate(port('A').pin_config(kTxPin), kUsart2Alternate); }

bool Board::usart2_rx_routed() {
    return alternate(port('A').pin_config(kRxPin), kUsart2Alternate) && !usart2.half_duplex();
}

bool Board::led_lit() {
    const GpioPort &a = port('A');
    const PinConfig c = a.pin_config(kLedPin);
    return c.mode == PinMode::Output && !c.open_drain && a.input_level(kLedPin);
}

void Board::check_led_pin() {
    const PinConfig c = port('A').pin_config(kLedPin);
    const bool open_drain_output = c.mode == PinMode::Output && c.open_drain;
    // Reports on entering the state, not on each call. Once PA5 leaves open-drain the flag clears,
    // and a later return is reported again.
    if (open_drain_output && !led_open_drain_reported_) {
        reporter_.report(ReportKind::NotHonoured, "GPIOA: PA5 (LD2) is an open-drain output; the board has no pull-up "
                                                  "there and LD2 lights only from a push-pull high");
    }
    led_open_drain_reported_ = open_drain_output;
}

bool Board::tx_pin_usable() {
    const PinConfig c = port('A').pin_config(kTxPin);
    const bool routed = usart2_tx_routed();
    // Counts only while PA2 is routed, so a single frame cannot raise both reports.
    const bool floating = routed && c.open_drain && c.pull != PinPull::Up;
    if (!routed && !tx_unrouted_reported_) {
        reporter_.report(ReportKind::NotHonoured, "USART2: a frame sent with PA2 not AF7 (mode " +
                                                      std::to_string(static_cast<int>(c.mode)) + ", AF" +
                                                      std::to_string(c.alternate) + "): the terminal gets nothing");
    }
    if (floating && !tx_floating_reported_) {
        reporter_.report(ReportKind::NotHonoured, "USART2: PA2 is open-drain with no pull-up; the board has none "
                                                  "on the ST-LINK's RX line, so TX never goes high");
    }
    // Both flags follow the present state: ten frames on an unrouted pin give one report, and a
    // frame that finds PA2 routed again arms the next.
    tx_unrouted_reported_ = !routed;
    tx_floating_reported_ = floating;
    return routed && !floating;
}

bool Board::bus_pins_gpio() { return port('B').pin_config(I2c::i2c1().scl_pin).mode == PinMode::Output; }

LineDriver Board::line_driver(bool scl, bool level) {
    bool &held = fault_holds_[scl ? 0 : 1];
    const bool holds = scl ? !bus.scl_released() : bus.sda_stuck();
    // The edge that ends a hold belongs to the fault too. When a stuck SDA falls, `holds` is true;
    // when it is let go, `holds` is false but `held` still is true, so both edges give Fault. The
    // next one is judged by the latch.
    const bool fault = holds || held;
    held = holds;
    if (fault) {
        return LineDriver::Fault;
    }
    const int pin = scl ? I2c::i2c1().scl_pin : I2c::i2c1().sda_pin;
    // If the latch differs from the level seen, the firmware did not cause this edge: a low SDA
    // with the latch at 1 is being pulled down by a chip.
    if (bus_pins_gpio() && port('B').output_latch(pin) == level) {
        return LineDriver::Firmware;
    }
    return LineDriver::Chip;
}

void Board::reset() {
    machine.reset();
    // B1 is held high by the board's pull-up until pressed.
    port('C').drive_input(kButtonPin, true);
}

} // namespace tolvenor::mcu
