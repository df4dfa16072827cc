// FLASH interface model. ACR is stored and checked (the wait states must cover
// HCLK, RM0390 3.4.1); caches and prefetch do not change the simulated timing,
// which counts instructions. The control registers stay locked: unlocking,
// programming and option bytes are not modelled. The interface sits on AHB
// without a clock gate.
#include "tolvenor/mcu/flash_interface.h"

#include <array>
#include <memory>

#include "register_bank.h"
#include "tolvenor/mcu/rcc.h"

namespace tolvenor::mcu {

namespace flash {
using reg::Field;
using reg::Layout;

TOLVENOR_REGISTER(ACR, 0x00, Layout{.reset = 0, .modelled = 0x00001F0F}); // LATENCY, PRFTEN, ICEN, DCEN, ICRST, DCRST
using LATENCY = Field<ACR, 0, 4>;
using ICEN = Field<ACR, 9>;
using DCEN = Field<ACR, 10>;
using ICRST = Field<ACR, 11>;
using DCRST = Field<ACR, 12>;
TOLVENOR_REGISTER(KEYR, 0x04, Layout{.reset = 0, .action = 0xFFFFFFFF});
TOLVENOR_REGISTER(OPTKEYR, 0x08, Layout{.reset = 0, .action = 0xFFFFFFFF});
TOLVENOR_REGISTER(SR, 0x0C,
                  Layout{.reset = 0,
                         .status = 0x00010000, // BSY
                         .w1c = 0x000001F3});  // EOP, OPERR, WRPERR, PGAERR, PGPERR, PGSERR, RDERR: never raised
// LOCK is set by writing 1 and cleared only by the key sequence, which is not
// modelled: the register stays locked and refuses every change.
TOLVENOR_REGISTER(CR, 0x10,
                  Layout{.reset = 0x80000000,
                         .modelled = 0x80000000,     // LOCK
                         .unmodelled = 0x0301037F}); // PG, SER, MER, SNB, PSIZE, STRT, EOPIE, ERRIE
// Option bytes of a blank device; OPTLOCK set, and locked for good like CR.
TOLVENOR_REGISTER(OPTCR, 0x14,
                  Layout{.reset = 0x0FFFAAED,
                         .modelled = 0x00000001,     // OPTLOCK
                         .unmodelled = 0x80FFFFEE}); // SPRMOD, nWRP, RDP, user options, BOR_LEV, OPTSTRT
} // namespace flash

using namespace flash;

struct FlashInterface::Registers {
    // RM0390 3.8: the interface registers take byte, half-word and word accesses.
    explicit Registers(Reporter &reporter) : bank("FLASH", reporter, reg::Sizes::Any) {}
    reg::Value<ACR> acr;
    reg::Value<SR> sr;
    reg::Value<CR> cr;
    reg::Value<OPTCR> optcr;
    reg::RegisterBank bank;
};

FlashInterface::FlashInterface(Soc &soc, Rcc &rcc)
    : soc_(soc), rcc_(rcc), regs_(std::make_unique<Registers>(soc.reporter)) {
    use_bank(regs_->bank);
    reg::RegisterBank &bank = regs_->bank;
    Reporter &reporter = soc.reporter;
    bank.add<ACR>(regs_->acr)
        .on_write([&reporter](reg::Value<ACR> old, reg::Value<ACR> &next) {
            // RM0390 3.8.1: a cache can be reset only while it is disabled.
            if (ICRST::get(next) && !ICRST::get(old) && ICEN::get(old)) {
                reporter.report(ReportKind::NotHonoured, "FLASH.ACR: ICRST set while the instruction cache is on");
                ICRST::set(next, 0);
            }
            if (DCRST::get(next) && !DCRST::get(old) && DCEN::get(old)) {
                reporter.report(ReportKind::NotHonoured, "FLASH.ACR: DCRST set while the data cache is on");
                DCRST::set(next, 0);
            }
        })
        .after_write([this] { check_wait_states(); });
    const auto unlock = [&reporter](auto) {
        reporter.report(ReportKind::NotModelled, "FLASH: unlock key written; programming the flash is not modelled");
    };
    bank.add<KEYR>().write(unlock);
    bank.add<OPTKEYR>().write(unlock);
    bank.add<SR>(regs_->sr).write([](reg::Value<SR>) {}); // error flags are rc_w1, and none is ever raised
    bank.add<CR>(regs_->cr).write([this, &reporter](reg::Value<CR> written) {
        if (written.raw != regs_->cr.raw) reporter.report(ReportKind::NotHonoured, "FLASH.CR written while locked");
    });
    bank.add<OPTCR>(regs_->optcr).write([this, &reporter](reg::Value<OPTCR> written) {
        if (written.raw != regs_->optcr.raw)
            reporter.report(ReportKind::NotHonoured, "FLASH.OPTCR written while locked");
    });
    clocks_watch_ = soc.clocks.on_change([this] { clocks_changed(); });
    reset();
}

FlashInterface::~FlashInterface() = default;

void FlashInterface::reset() {
    BankedPeripheral::reset();
    checked_hclk_ = 0;
    checked_latency_ = 0;
}

unsigned FlashInterface::latency() const { return LATENCY::get(regs_->acr); }

unsigned FlashInterface::required_latency(std::uint64_t hclk_hz) {
    return hclk_hz == 0 ? 0 : static_cast<unsigned>((hclk_hz - 1) / 30'000'000);
}

void FlashInterface::check_wait_states() {
    const std::uint64_t hclk = rcc_.hclk_hz();
    if (hclk == checked_hclk_ && latency() == checked_latency_) return;
    checked_hclk_ = hclk;
    checked_latency_ = latency();
    const unsigned need = required_latency(hclk);
    if (latency() < need)
        soc_.reporter.report(ReportKind::NotHonoured, "FLASH: HCLK at " + std::to_string(hclk) + " Hz needs " +
                                                          std::to_string(need) + " wait states, ACR.LATENCY is " +
                                                          std::to_string(latency()));
}

} // namespace tolvenor::mcu
