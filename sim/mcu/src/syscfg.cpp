// SYSCFG model: the EXTI line routing is modelled; the other registers hold
// their reset values and report a change as not modelled.
#include "tolvenor/mcu/syscfg.h"

#include <array>

#include "register_field.h"

namespace tolvenor::mcu {

namespace syscfg {
using reg::Layout;

// MEM_MODE resets to the boot selection: 000, main flash (BOOT0 low on the Nucleo).
TOLVENOR_REGISTER(MEMRMP, 0x00, Layout{.reset = 0, .unmodelled = 0x00000D07}); // MEM_MODE, UFB_MODE, SWP_FMC
TOLVENOR_REGISTER(PMC, 0x04, Layout{.reset = 0, .unmodelled = 0x00070000});    // ADCxDC2
// Each EXTICR holds four 4-bit port codes in its low half, the lowest line in the lowest bits.
TOLVENOR_REGISTER(EXTICR1, 0x08, Layout{.reset = 0, .modelled = 0x0000FFFF});
TOLVENOR_REGISTER(EXTICR2, 0x0C, Layout{.reset = 0, .modelled = 0x0000FFFF});
TOLVENOR_REGISTER(EXTICR3, 0x10, Layout{.reset = 0, .modelled = 0x0000FFFF});
TOLVENOR_REGISTER(EXTICR4, 0x14, Layout{.reset = 0, .modelled = 0x0000FFFF});
// CMP_PD switches the I/O compensation cell on; READY follows it. Not modelled.
TOLVENOR_REGISTER(CMPCR, 0x20, Layout{.reset = 0, .unmodelled = 0x00000001, .status = 0x00000100});
TOLVENOR_REGISTER(CFGR, 0x2C, Layout{.reset = 0, .unmodelled = 0x00000003}); // FMPI2C1_SCL, FMPI2C1_SDA

// Static storage, so the span handed out by registers() stays valid for the whole run.
constexpr std::array kRegisters{reg::info<MEMRMP>(),  reg::info<PMC>(),     reg::info<EXTICR1>(), reg::info<EXTICR2>(),
                                reg::info<EXTICR3>(), reg::info<EXTICR4>(), reg::info<CMPCR>(),   reg::info<CFGR>()};

// Applies a write to the register `Reg` stored in `raw`.
template <typename Reg>
void store(std::uint32_t &raw, std::uint32_t full, Reporter &reporter) {
    // The stored value goes in along with the new one, and the result replaces it, so what a write
    // may change is decided by the layout of `Reg`.
    raw = reg::apply_write(reg::Value<Reg>{raw}, full, reporter, "SYSCFG").raw;
}
} // namespace syscfg

using namespace syscfg;

// Resetting here gives the registers their layout's reset values before the first access.
Syscfg::Syscfg(Soc &soc) : soc_(soc) { reset(); }

std::span<const RegisterInfo> Syscfg::registers() { return kRegisters; }

void Syscfg::reset() {
    memrmp_ = MEMRMP::layout.reset;
    pmc_ = PMC::layout.reset;
    for (auto &r : exticr_) r = 0;
    cmpcr_ = CMPCR::layout.reset;
    cfgr_ = CFGR::layout.reset;
}

int Syscfg::exti_port(int line) const {
    if (line < 0 || line > 15) return -1; // lines 16.. come from inside the chip, not from a port
    return static_cast<int>((exticr_[line / 4] >> (4 * (line % 4))) & 0xFu);
}

// The one mapping from offset to storage, shared by peek, read and write. It expects a
// word-aligned offset; null means there is no register there, as at 0x18.
std::uint32_t *Syscfg::slot(std::uint32_t word) {
    switch (word) {
    case MEMRMP::offset: return &memrmp_;
    case PMC::offset: return &pmc_;
    case EXTICR1::offset: return &exticr_[0];
    case EXTICR2::offset: return &exticr_[1];
    case EXTICR3::offset: return &exticr_[2];
    case EXTICR4::offset: return &exticr_[3];
    case CMPCR::offset: return &cmpcr_;
    case CFGR::offset: return &cfgr_;
    default: return nullptr;
    }
}

std::uint32_t Syscfg::peek(std::uint32_t offset) const {
    // The cast only lets a const method reuse slot(), which changes nothing itself; the pointer is
    // used here just for reading. Neither the clock gate nor a missing register causes a report on
    // this path.
    const std::uint32_t *r = const_cast<Syscfg *>(this)->slot(offset & ~3u);
    return r ? *r : 0;
}

std::uint32_t Syscfg::read(std::uint32_t offset, unsigned size) {
    // Tested before the clock, so an offset without a register is reported as such whether the
    // clock is on or off.
    if (!slot(offset & ~3u)) {
        soc_.reporter.report(ReportKind::NotHonoured, "SYSCFG: read at offset " + reg::hex32(offset) + ", where there is no register");
        return 0;
    }
    if (!soc_.clocks.enabled(ClockGate::SYSCFG)) {
        soc_.reporter.report(ReportKind::NotHonoured, "SYSCFG: read while its clock is off");
        return 0;
    }
    return reg::extract(peek(offset), offset, size);
}

// Register contents change only in write() and reset(), not with time or by being read.
bool Syscfg::read_is_stable(std::uint32_t) const { return true; }

void Syscfg::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    const std::uint32_t word = offset & ~3u;
    std::uint32_t *r = slot(word);
    if (!r) {
        soc_.reporter.report(ReportKind::NotHonoured, "SYSCFG: write at offset " + reg::hex32(offset) + ", where there is no register");
        return;
    }
    if (!soc_.clocks.enabled(ClockGate::SYSCFG)) {
        soc_.reporter.report(ReportKind::NotHonoured, "SYSCFG: write while its clock is off");
        return;
    }
    // A narrow write is widened to the full register first, since the checks and store() below
    // work on whole words.
    const std::uint32_t full = reg::merge(*r, offset, value, size);
    switch (word) {
    case MEMRMP::offset: store<MEMRMP>(*r, full, soc_.reporter); return;
    case PMC::offset: store<PMC>(*r, full, soc_.reporter); return;
    case CMPCR::offset: store<CMPCR>(*r, full, soc_.reporter); return;
    case CFGR::offset: store<CFGR>(*r, full, soc_.reporter); return;
    default: break;
    }
    // EXTICRx: four bits per line; this package has ports A..H (0000..0111).
    const int first_line = static_cast<int>((word - EXTICR1::offset) / 4) * 4;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t port = (full >> (4 * i)) & 0xFu;
        if (port > 7)
            soc_.reporter.report(ReportKind::NotHonoured, "SYSCFG.EXTICR: line " + std::to_string(first_line + i) +
                                                              " routed to port code " + std::to_string(port) +
                                                              ", which is reserved");
    }
    // The register is a template argument, so the run-time offset has to be turned into a type
    // here. The default can only be EXTICR4: slot() has ruled out unknown offsets, and the first
    // switch has returned for the other registers.
    switch (word) {
    case EXTICR1::offset: store<EXTICR1>(*r, full, soc_.reporter); return;
    case EXTICR2::offset: store<EXTICR2>(*r, full, soc_.reporter); return;
    case EXTICR3::offset: store<EXTICR3>(*r, full, soc_.reporter); return;
    default: store<EXTICR4>(*r, full, soc_.reporter); return;
    }
}

} // namespace tolvenor::mcu
