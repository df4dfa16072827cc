// PWR model: voltage scaling only (RM0390 5.4). Low-power modes, the PVD, the
// backup domain and over-drive are reported as not modelled when used.
#include "tolvenor/mcu/pwr.h"

#include <array>

#include "register_field.h"
#include "tolvenor/mcu/rcc.h"

namespace tolvenor::mcu {

namespace pwr {
using reg::Field;
using reg::Layout;

TOLVENOR_REGISTER(CR, 0x00, Layout{.reset = 0x0000C000, // VOS = 11, scale 1
                                   .modelled = 0x0000C000,   // VOS
                                   .unmodelled = 0x003F2FF3, // LPDS, PDDS, PVDE, PLS, DBP, FPDS, LPUDS, MRUDS,
                                                             // ADCDC1, ODEN, ODSWEN, UDEN, FMSSR, FISSR
                                   .action = 0x0000000C});   // CWUF, CSBF: clear flags that are never raised
using VOS = Field<CR, 14, 2>;

TOLVENOR_REGISTER(CSR, 0x04, Layout{.reset = 0,
                                    .unmodelled = 0x00000380, // EWUP2, EWUP1, BRE
                                    .status = 0x0003400F,     // WUF, SBF, PVDO, BRR, VOSRDY, ODRDY, ODSWRDY
                                    .w1c = 0x000C0000});      // UDRDY (under-drive is never entered)
using VOSRDY = Field<CSR, 14>;

constexpr std::array kRegisters{reg::info<CR>(), reg::info<CSR>()};
} // namespace pwr

using namespace pwr;

Pwr::Pwr(Soc &soc, Rcc &rcc) : soc_(soc), rcc_(rcc) {
    rcc_.on_clock_change([this] { check_hclk(); });
    reset();
}

std::span<const RegisterInfo> Pwr::registers() { return kRegisters; }

void Pwr::reset() {
    cr_ = CR::layout.reset;
    csr_ = CSR::layout.reset;
    checked_hclk_ = 0;
}

int Pwr::scale() const {
    if (!rcc_.pll_ready()) return 3;
    switch (VOS::get(reg::Value<CR>{cr_})) {
    case 0b11: return 1;
    case 0b10: return 2;
    default: return 3;
    }
}

// RM0390 5.1.4 / datasheet: HCLK maxima per scale without over-drive.
void Pwr::check_hclk() {
    if (rcc_.hclk_hz() == checked_hclk_) return;
    checked_hclk_ = rcc_.hclk_hz();
    static constexpr std::array<std::uint64_t, 4> max_hz{0, 168'000'000, 144'000'000, 120'000'000};
    const int s = scale();
    if (rcc_.hclk_hz() > max_hz[s])
        soc_.reporter.report(ReportKind::NotHonoured, "PWR: HCLK at " + std::to_string(rcc_.hclk_hz()) +
                                                          " Hz exceeds the " + std::to_string(max_hz[s]) +
                                                          " Hz of voltage scale " + std::to_string(s));
}

std::uint32_t Pwr::peek(std::uint32_t offset) const {
    switch (offset & ~3u) {
    case CR::offset: return cr_;
    case CSR::offset: {
        // The regulator reaches the selected scale once the PLL runs (RM0390 5.4.2, VOSRDY).
        reg::Value<CSR> v{csr_};
        VOSRDY::set(v, rcc_.pll_ready() ? 1 : 0);
        return v.raw;
    }
    default: return 0;
    }
}

std::uint32_t Pwr::read(std::uint32_t offset, unsigned size) {
    const std::uint32_t word = offset & ~3u;
    if (word != CR::offset && word != CSR::offset) {
        soc_.reporter.report(ReportKind::NotHonoured, "PWR: read at offset " + reg::hex32(offset) + ", where there is no register");
        return 0;
    }
    if (!soc_.clocks.enabled(ClockGate::PWR)) {
        soc_.reporter.report(ReportKind::NotHonoured, "PWR: read while its clock is off");
        return 0;
    }
    return reg::extract(peek(offset), offset, size);
}

bool Pwr::read_is_stable(std::uint32_t) const { return true; }

void Pwr::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    const std::uint32_t word = offset & ~3u;
    if (word != CR::offset && word != CSR::offset) {
        soc_.reporter.report(ReportKind::NotHonoured, "PWR: write at offset " + reg::hex32(offset) + ", where there is no register");
        return;
    }
    if (!soc_.clocks.enabled(ClockGate::PWR)) {
        soc_.reporter.report(ReportKind::NotHonoured, "PWR: write while its clock is off");
        return;
    }
    if (word == CSR::offset) {
        csr_ = reg::apply_write(reg::Value<CSR>{csr_}, reg::merge(peek(CSR::offset), offset, value, size), soc_.reporter, "PWR").raw;
        return;
    }
    const reg::Value<CR> old{cr_};
    auto next = reg::apply_write(old, reg::merge(cr_, offset, value, size), soc_.reporter, "PWR");
    if (VOS::get(next) != VOS::get(old)) {
        if (rcc_.pll_on() || rcc_.pll_ready()) {
            // RM0390 5.4.1: "These bits can be modified only when the PLL is OFF."
            soc_.reporter.report(ReportKind::NotHonoured, "PWR.CR.VOS changed while the PLL is on");
            VOS::set(next, VOS::get(old));
        } else if (VOS::get(next) == 0) {
            soc_.reporter.report(ReportKind::NotHonoured, "PWR.CR.VOS set to the reserved value 00");
        }
    }
    cr_ = next.raw;
}

} // namespace tolvenor::mcu
