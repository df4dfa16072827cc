// EXTI model. A selected edge sets the line's pending bit whether or not the
// line is unmasked; the NVIC line is the OR of (PR & IMR) over the EXTI lines
// that share it. Event outputs (EMR) wake a WFE, which is not modelled. EXTI
// has no clock gate.
#include "tolvenor/mcu/exti.h"

#include <array>
#include <memory>

#include "peripherals/exti_registers.h"
#include "registers/register_bank.h"
#include "tolvenor/mcu/gpio.h"
#include "tolvenor/mcu/syscfg.h"

namespace tolvenor::mcu {

using namespace exti;

struct Exti::Registers {
    // RM0390 10.3: the EXTI registers are accessed by words.
    explicit Registers(Reporter &reporter) : bank("EXTI", reporter, mmio::Sizes::Word) {}
    mmio::Value<IMR> imr;
    mmio::Value<EMR> emr;
    mmio::Value<RTSR> rtsr;
    mmio::Value<FTSR> ftsr;
    mmio::Value<SWIER> swier;
    mmio::Value<PR> pr;
    mmio::RegisterBank bank;
};

// Reads have no side effect; PR changes only on a write or on an edge the board drives.
Exti::Exti(Soc &soc, const Syscfg &syscfg)
    : soc_(soc), syscfg_(syscfg), regs_(std::make_unique<Registers>(soc.reporter)) {
    use_bank(regs_->bank);
    Registers &r = *regs_;
    Reporter &reporter = soc.reporter;
    const auto update = [this] { update_irq(); };
    r.bank.add<IMR>(r.imr).after_write(update);
    r.bank.add<EMR>(r.emr).after_write(update);
    r.bank.add<RTSR>(r.rtsr).after_write(update);
    r.bank.add<FTSR>(r.ftsr).after_write(update);
    r.bank.add<SWIER>(r.swier)
        .write([&r, &reporter](mmio::Value<SWIER> written) {
            // RM0390 10.3.5: writing 1 where the bit is 0 sets it and the line's pending bit.
            const std::uint32_t before = r.swier.raw;
            r.swier = mmio::apply_write(r.swier, written.raw, reporter, "EXTI");
            r.swier.raw |= before; // writing 0 has no effect; the bit clears with its pending bit
            r.pr.raw |= r.swier.raw & ~before;
        })
        .after_write(update);
    r.bank.add<PR>(r.pr)
        .write([&r, &reporter](mmio::Value<PR> written) {
            // rc_w1: writing 1 clears the pending bit and the software trigger.
            r.pr = mmio::apply_write(r.pr, written.raw, reporter, "EXTI"); // reports reserved bits only
            r.pr.raw &= ~written.raw;
            r.swier.raw &= ~written.raw;
        })
        .after_write(update);
    reset();
}

Exti::~Exti() = default;

void Exti::connect(GpioPort &port) {
    const int index = port.port() - 'A';
    ports_.push_back(port.on_input_change([this, index](int pin, bool level) { edge(index, pin, level); }));
}

int Exti::irq_of(int line) {
    if (line <= 4) {
        return 6 + line;
    }
    if (line <= 9) {
        return 23;
    }
    if (line <= 15) {
        return 40;
    }
    switch (line) {
    case 16: return 1;  // PVD
    case 17: return 41; // RTC alarm
    case 18: return 42; // OTG FS wake-up
    case 20: return 76; // OTG HS wake-up
    case 21: return 2;  // tamper, time stamp
    case 22: return 3;  // RTC wake-up
    default: return -1;
    }
}

void Exti::reset() {
    BankedPeripheral::reset();
    update_irq();
}

void Exti::edge(int port, int pin, bool level) {
    if (syscfg_.exti_port(pin) != port) {
        return;
    }
    const std::uint32_t bit = 1u << pin;
    if ((level ? regs_->rtsr.raw : regs_->ftsr.raw) & bit) {
        regs_->pr.raw |= bit;
        update_irq();
    }
}

void Exti::update_irq() {
    const std::uint32_t active = regs_->pr.raw & regs_->imr.raw;
    std::array<bool, 128> level{};
    std::array<bool, 128> used{};
    for (int line = 0; line < kLines; ++line) {
        const int irq = irq_of(line);
        if (irq < 0) {
            continue;
        }
        used[irq] = true;
        if ((active >> line) & 1u) {
            level[irq] = true;
        }
    }
    for (int irq = 0; irq < 128; ++irq) {
        if (used[irq]) {
            soc_.irqs.set_level(irq, level[irq]);
        }
    }
}

} // namespace tolvenor::mcu
