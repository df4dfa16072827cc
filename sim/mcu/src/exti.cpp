// EXTI model. A selected edge sets the line's pending bit whether or not the
// line is unmasked; the NVIC line is the OR of (PR & IMR) over the EXTI lines
// that share it. Event outputs (EMR) wake a WFE, which is not modelled. EXTI
// has no clock gate.
#include "tolvenor/mcu/exti.h"

#include <array>

#include "register_field.h"
#include "tolvenor/mcu/gpio.h"
#include "tolvenor/mcu/syscfg.h"

namespace tolvenor::mcu {

namespace exti {
using reg::Layout;

constexpr std::uint32_t kAllLines = 0x007FFFFF; // line 19 has a register bit but no source on this chip
constexpr std::uint32_t kGpioLines = 0x0000FFFF;

TOLVENOR_REGISTER(IMR, 0x00, Layout{.reset = 0, .modelled = kAllLines});
TOLVENOR_REGISTER(EMR, 0x04, Layout{.reset = 0, .unmodelled = kAllLines});
// Edges are modelled for the GPIO lines; the internal sources (PVD, RTC, USB) never fire.
TOLVENOR_REGISTER(RTSR, 0x08, Layout{.reset = 0, .modelled = kGpioLines, .unmodelled = kAllLines & ~kGpioLines});
TOLVENOR_REGISTER(FTSR, 0x0C, Layout{.reset = 0, .modelled = kGpioLines, .unmodelled = kAllLines & ~kGpioLines});
TOLVENOR_REGISTER(SWIER, 0x10, Layout{.reset = 0, .modelled = kAllLines});
TOLVENOR_REGISTER(PR, 0x14, Layout{.reset = 0, .w1c = kAllLines});

constexpr std::array kRegisters{reg::info<IMR>(),  reg::info<EMR>(),   reg::info<RTSR>(),
                                reg::info<FTSR>(), reg::info<SWIER>(), reg::info<PR>()};

template <typename Reg>
void store(std::uint32_t &raw, std::uint32_t full, Reporter &reporter) {
    raw = reg::apply_write(reg::Value<Reg>{raw}, full, reporter, "EXTI").raw;
}
} // namespace exti

using namespace exti;

Exti::Exti(Soc &soc, const Syscfg &syscfg) : soc_(soc), syscfg_(syscfg) { reset(); }

std::span<const RegisterInfo> Exti::registers() { return kRegisters; }

void Exti::connect(GpioPort &port) {
    const int index = port.port() - 'A';
    port.on_input_change([this, index](int pin, bool level) { edge(index, pin, level); });
}

int Exti::irq_of(int line) {
    if (line <= 4) return 6 + line;
    if (line <= 9) return 23;
    if (line <= 15) return 40;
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
    imr_ = emr_ = rtsr_ = ftsr_ = swier_ = pr_ = 0;
    update_irq();
}

void Exti::edge(int port, int pin, bool level) {
    if (syscfg_.exti_port(pin) != port) return;
    const std::uint32_t bit = 1u << pin;
    if ((level ? rtsr_ : ftsr_) & bit) {
        pr_ |= bit;
        update_irq();
    }
}

void Exti::update_irq() {
    const std::uint32_t active = pr_ & imr_;
    std::array<bool, 128> level{};
    std::array<bool, 128> used{};
    for (int line = 0; line < kLines; ++line) {
        const int irq = irq_of(line);
        if (irq < 0) continue;
        used[irq] = true;
        if ((active >> line) & 1u) level[irq] = true;
    }
    for (int irq = 0; irq < 128; ++irq)
        if (used[irq]) soc_.irqs.set_level(irq, level[irq]);
}

std::uint32_t Exti::peek(std::uint32_t offset) const {
    switch (offset & ~3u) {
    case IMR::offset: return imr_;
    case EMR::offset: return emr_;
    case RTSR::offset: return rtsr_;
    case FTSR::offset: return ftsr_;
    case SWIER::offset: return swier_;
    case PR::offset: return pr_;
    default: return 0;
    }
}

std::uint32_t Exti::read(std::uint32_t offset, unsigned size) {
    if ((offset & ~3u) > PR::offset)
        soc_.reporter.report(ReportKind::NotHonoured, "EXTI: read at offset " + reg::hex32(offset) + ", where there is no register");
    return reg::extract(peek(offset), offset, size);
}

// Reads have no side effect; PR changes only on a write or on an edge the board drives.
bool Exti::read_is_stable(std::uint32_t) const { return true; }

void Exti::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    const std::uint32_t word = offset & ~3u;
    switch (word) {
    case IMR::offset: store<IMR>(imr_, reg::merge(imr_, offset, value, size), soc_.reporter); break;
    case EMR::offset: store<EMR>(emr_, reg::merge(emr_, offset, value, size), soc_.reporter); break;
    case RTSR::offset: store<RTSR>(rtsr_, reg::merge(rtsr_, offset, value, size), soc_.reporter); break;
    case FTSR::offset: store<FTSR>(ftsr_, reg::merge(ftsr_, offset, value, size), soc_.reporter); break;
    case SWIER::offset: {
        // RM0390 10.3.5: writing 1 where the bit is 0 sets it and the line's pending bit.
        const std::uint32_t before = swier_;
        store<SWIER>(swier_, reg::merge(swier_, offset, value, size), soc_.reporter);
        swier_ |= before; // writing 0 has no effect; the bit clears with its pending bit
        pr_ |= swier_ & ~before;
        break;
    }
    case PR::offset: {
        // rc_w1: writing 1 clears the pending bit and the software trigger.
        const std::uint32_t w = reg::merge(0, offset, value, size);
        store<PR>(pr_, w, soc_.reporter); // reports reserved bits; leaves the status bits alone
        pr_ &= ~w;
        swier_ &= ~w;
        break;
    }
    default:
        soc_.reporter.report(ReportKind::NotHonoured, "EXTI: write at offset " + reg::hex32(offset) + ", where there is no register");
        return;
    }
    update_irq();
}

} // namespace tolvenor::mcu
