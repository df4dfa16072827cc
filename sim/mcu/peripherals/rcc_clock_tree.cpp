// The RCC's clock tree: the frequencies that follow from the oscillators, the
// PLL settings, the switch status and the bus prescalers, the checks of their
// maxima, and the peripheral clock gates.
#include <array>
#include <string>

#include "peripherals/rcc_registers.h"

namespace tolvenor::mcu {

using namespace rcc;

namespace {
// The limits are inclusive: clocks_changed() reports a clock only when it is above its limit, so
// PCLK1 at exactly 45 MHz passes.
constexpr std::uint64_t kMaxSysclk = 180'000'000, kMaxPclk1 = 45'000'000, kMaxPclk2 = 90'000'000;
} // namespace

// Multiplies before dividing, so no fraction of the VCO input is lost, and works in 64 bits
// because the product can outgrow 32: 16 MHz times 336 is 5,376,000,000. PLLM can be 0 in the
// register, since write_pllcfgr() reports such a value but still stores it; the result is then 0
// Hz instead of a division by zero.
std::uint64_t Rcc::pll_vco_hz() const {
    const std::uint64_t input = PLLSRC::get(regs_->pllcfgr) ? kHseHz : kHsiHz;
    const std::uint64_t m = PLLM::get(regs_->pllcfgr);
    return m == 0 ? 0 : input * PLLN::get(regs_->pllcfgr) / m;
}

std::uint64_t Rcc::sysclk_hz() const {
    // SWS decides, not SW: while a requested source is not ready the system still runs on the old
    // one, and try_switch() copies SW to SWS later.
    switch (SWS::get(regs_->cfgr)) {
    case kSwHsi: return kHsiHz;
    case kSwHse: return kHseHz;
    // PLLP encodes the dividers 2, 4, 6 and 8 as 0 to 3, so a field of 1 divides the VCO by 4;
    // PLLR below holds its divider directly.
    case kSwPllP: return pll_vco_hz() / (2 * (PLLP::get(regs_->pllcfgr) + 1));
    default: {
        const std::uint64_t r = PLLR::get(regs_->pllcfgr);
        return r == 0 ? 0 : pll_vco_hz() / r;
    }
    }
}

std::uint64_t Rcc::hclk_hz() const {
    // HPRE: 0xxx = /1, 1000..1011 = /2../16, 1100..1111 = /64../512 (there is no /32).
    static constexpr std::array<unsigned, 16> shift{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
    return sysclk_hz() >> shift[HPRE::get(regs_->cfgr)];
}

namespace {
// PPREx: 0xx = /1, 100 = /2, 101 = /4, 110 = /8, 111 = /16.
unsigned apb_shift(std::uint32_t ppre) { return ppre < 4 ? 0 : ppre - 3; }
} // namespace

std::uint64_t Rcc::pclk1_hz() const { return hclk_hz() >> apb_shift(PPRE1::get(regs_->cfgr)); }
std::uint64_t Rcc::pclk2_hz() const { return hclk_hz() >> apb_shift(PPRE2::get(regs_->cfgr)); }

std::uint64_t Rcc::apb1_timer_hz() const {
    // RM0390 6.2: the timer clock is PCLK when the APB prescaler is 1, else twice PCLK
    // (DCKCFGR.TIMPRE, which changes this, is reported as not modelled when set).
    return apb_shift(PPRE1::get(regs_->cfgr)) == 0 ? pclk1_hz() : 2 * pclk1_hz();
}

bool Rcc::enabled(ClockGate gate) const {
    const auto bit = [](std::uint32_t raw, unsigned n) { return ((raw >> n) & 1u) != 0; };
    switch (gate) {
    case ClockGate::GPIOA: return bit(regs_->ahb1enr.raw, 0);
    case ClockGate::GPIOB: return bit(regs_->ahb1enr.raw, 1);
    case ClockGate::GPIOC: return bit(regs_->ahb1enr.raw, 2);
    case ClockGate::GPIOD: return bit(regs_->ahb1enr.raw, 3);
    case ClockGate::GPIOE: return bit(regs_->ahb1enr.raw, 4);
    case ClockGate::GPIOF: return bit(regs_->ahb1enr.raw, 5);
    case ClockGate::GPIOG: return bit(regs_->ahb1enr.raw, 6);
    case ClockGate::GPIOH: return bit(regs_->ahb1enr.raw, 7);
    case ClockGate::TIM2: return bit(regs_->apb1enr.raw, 0);
    case ClockGate::USART2: return bit(regs_->apb1enr.raw, 17);
    case ClockGate::I2C1: return bit(regs_->apb1enr.raw, 21);
    case ClockGate::PWR: return bit(regs_->apb1enr.raw, 28);
    case ClockGate::SYSCFG: return bit(regs_->apb2enr.raw, 14);
    }
    return false;
}

// Callers update the registers first, as the frequencies are worked out from them here. An excess
// is only reported, and the listeners are told either way. HCLK has no check here: its limit
// depends on the voltage scale, and Pwr::check_hclk() applies it.
void Rcc::clocks_changed() {
    const auto check = [this](std::uint64_t hz, std::uint64_t max, const char *clock) {
        if (hz > max) {
            reporter_.report(ReportKind::NotHonoured, std::string("RCC: ") + clock + " at " + std::to_string(hz) +
                                                          " Hz exceeds its maximum of " + std::to_string(max) + " Hz");
        }
    };
    check(sysclk_hz(), kMaxSysclk, "SYSCLK");
    check(pclk1_hz(), kMaxPclk1, "PCLK1");
    check(pclk2_hz(), kMaxPclk2, "PCLK2");
    tell_listeners();
}

// Returns the first setting that bars a lock, or nothing when start_pll() may schedule one. The
// order matters: PLLM is tested before anything divides by it.
std::optional<std::string> Rcc::pll_problem() const {
    const auto m = PLLM::get(regs_->pllcfgr), n = PLLN::get(regs_->pllcfgr), q = PLLQ::get(regs_->pllcfgr),
               r = PLLR::get(regs_->pllcfgr);
    if (m < 2) {
        return "PLLM = " + std::to_string(m) + " (allowed 2..63)";
    }
    if (n < 50 || n > 432) {
        return "PLLN = " + std::to_string(n) + " (allowed 50..432)";
    }
    if (q < 2) {
        return "PLLQ = " + std::to_string(q) + " (allowed 2..15)";
    }
    if (r < 2) {
        return "PLLR = " + std::to_string(r) + " (allowed 2..7)";
    }
    const std::uint64_t input = (PLLSRC::get(regs_->pllcfgr) ? kHseHz : kHsiHz) / m;
    if (input < 1'000'000 || input > 2'000'000) {
        return "VCO input " + std::to_string(input) + " Hz (allowed 1..2 MHz)";
    }
    // The separate ranges do not bound the product: a 1 MHz input with PLLN = 50 passes the checks
    // above, yet its 50 MHz VCO is refused here.
    const std::uint64_t vco = pll_vco_hz();
    if (vco < 100'000'000 || vco > 432'000'000) {
        return "VCO output " + std::to_string(vco) + " Hz (allowed 100..432 MHz)";
    }
    return std::nullopt;
}

} // namespace tolvenor::mcu
