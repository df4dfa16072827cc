// PWR model: voltage scaling only (RM0390 5.4). Low-power modes, the PVD, the
// backup domain and over-drive are reported as not modelled when used.
#include "tolvenor/mcu/pwr.h"

#include <array>
#include <memory>

#include "peripherals/pwr_registers.h"
#include "registers/register_bank.h"
#include "tolvenor/mcu/rcc.h"

namespace tolvenor::mcu {

using namespace pwr;

struct Pwr::Registers {
    // RM0390 5.4: the PWR registers take half-word and word accesses.
    explicit Registers(Reporter &reporter) : bank("PWR", reporter, mmio::Sizes::HalfWordOrWord) {}
    mmio::Value<CR> cr;
    mmio::Value<CSR> csr;
    mmio::RegisterBank bank;
};

Pwr::Pwr(Soc &soc, Rcc &rcc) : soc_(soc), rcc_(rcc), regs_(std::make_unique<Registers>(soc.reporter)) {
    use_bank(regs_->bank);
    mmio::RegisterBank &bank = regs_->bank;
    bank.gate(soc.clocks, ClockGate::PWR);
    bank.add<CR>(regs_->cr).on_write([this](mmio::Value<CR> old, mmio::Value<CR> &next) {
        if (VOS::get(next) == VOS::get(old)) {
            return;
        }
        if (rcc_.pll_on() || rcc_.pll_ready()) {
            // RM0390 5.4.1: "These bits can be modified only when the PLL is OFF."
            soc_.reporter.report(ReportKind::NotHonoured, "PWR.CR.VOS changed while the PLL is on");
            VOS::set(next, VOS::get(old));
        } else if (VOS::get(next) == 0) {
            soc_.reporter.report(ReportKind::NotHonoured, "PWR.CR.VOS set to the reserved value 00");
        }
    });
    // The regulator reaches the selected scale once the PLL runs (RM0390 5.4.2, VOSRDY);
    // the PLL locks at a scheduled event, so the read stays stable.
    bank.add<CSR>(regs_->csr).value([this] {
        mmio::Value<CSR> v = regs_->csr;
        VOSRDY::set(v, rcc_.pll_ready() ? 1 : 0);
        return v;
    });
    clocks_watch_ = soc.clocks.on_change([this] { clocks_changed(); });
    reset();
}

Pwr::~Pwr() = default;

void Pwr::reset() {
    BankedPeripheral::reset();
    checked_hclk_ = 0;
}

int Pwr::scale() const {
    if (!rcc_.pll_ready()) {
        return 3;
    }
    switch (VOS::get(regs_->cr)) {
    case 0b11: return 1;
    case 0b10: return 2;
    default: return 3;
    }
}

// RM0390 5.1.4 / datasheet: HCLK maxima per scale without over-drive.
void Pwr::check_hclk() {
    if (rcc_.hclk_hz() == checked_hclk_) {
        return;
    }
    checked_hclk_ = rcc_.hclk_hz();
    static constexpr std::array<std::uint64_t, 4> max_hz{0, 168'000'000, 144'000'000, 120'000'000};
    const int s = scale();
    if (rcc_.hclk_hz() > max_hz[s]) {
        soc_.reporter.report(ReportKind::NotHonoured, "PWR: HCLK at " + std::to_string(rcc_.hclk_hz()) +
                                                          " Hz exceeds the " + std::to_string(max_hz[s]) +
                                                          " Hz of voltage scale " + std::to_string(s));
    }
}

} // namespace tolvenor::mcu
