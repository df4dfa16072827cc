/*
 * Builds the board's models, joins them on one machine, and tells from the pins' current
 * configuration whether USART2's lines are routed. The constructor creates the ports and I2C1
 * before it attaches the peripherals. reset() resets the machine first and then sets the button's
 * idle level.
 */
#include "board/board.h"

namespace tolvenor::mcu {

Board::Board(EventQueue &events, Reporter &reporter)
    : rcc(events, reporter), machine(events, reporter, rcc), soc{events, reporter, rcc, machine.irqs()}, pwr(soc, rcc),
      flash(soc, rcc), syscfg(soc), exti(soc, syscfg), usart2(soc, Usart::usart2()), tim2(soc, GeneralTimer::tim2()) {
    for (std::size_t i = 0; i < gpio.size(); ++i) {
        // Index 0 becomes port A and index 7 port H, the mapping port() relies on.
        gpio[i] = std::make_unique<GpioPort>(soc, static_cast<char>('A' + i));
    }
    // port('B') dereferences gpio[1], which is null until the loop above has run.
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

void Board::reset() {
    machine.reset();
    // B1 is held high by the board's pull-up until pressed.
    port('C').drive_input(kButtonPin, true);
}

} // namespace tolvenor::mcu
