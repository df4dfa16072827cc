// FLASH interface model. ACR is stored and checked (the wait states must cover
// HCLK, RM0390 3.4.1); caches and prefetch do not change the simulated timing,
// which counts instructions. The control registers stay locked: unlocking,
// programming and option bytes are not modelled. The interface sits on AHB
// without a clock gate.
#include "tolvenor/mcu/flash_interface.h"

#include <array>
#include <memory>

#include "peripherals/flash_interface_registers.h"
#include "registers/register_bank.h"
#include "tolvenor/mcu/rcc.h"

namespace tolvenor::mcu {

using namespace flash;

struct FlashInterface::Registers {
    // RM0390 3.8: the interface registers take byte, half-word and word accesses.
    explicit Registers(Reporter &reporter) : bank("FLASH", reporter, mmio::Sizes::Any) {}
    mmio::Value<ACR> acr;
    mmio::Value<SR> sr;
    mmio::Value<CR> cr;
    mmio::Value<OPTCR> optcr;
    mmio::RegisterBank bank;
};

FlashInterface::FlashInterface(Soc &soc, Rcc &rcc)
    : soc_(soc), rcc_(rcc), regs_(std::make_unique<Registers>(soc.reporter)) {
    use_bank(regs_->bank);
    mmio::RegisterBank &bank = regs_->bank;
    Reporter &reporter = soc.reporter;
    bank.add<ACR>(regs_->acr)
        .on_write([&reporter](mmio::Value<ACR> old, mmio::Value<ACR> &next) {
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
    bank.add<SR>(regs_->sr).write([](mmio::Value<SR>) {}); // error flags are rc_w1, and none is ever raised
    bank.add<CR>(regs_->cr).write([this, &reporter](mmio::Value<CR> written) {
        if (written.raw != regs_->cr.raw) {
            reporter.report(ReportKind::NotHonoured, "FLASH.CR written while locked");
        }
    });
    bank.add<OPTCR>(regs_->optcr).write([this, &reporter](mmio::Value<OPTCR> written) {
        if (written.raw != regs_->optcr.raw) {
            reporter.report(ReportKind::NotHonoured, "FLASH.OPTCR written while locked");
        }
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
    if (hclk == checked_hclk_ && latency() == checked_latency_) {
        return;
    }
    checked_hclk_ = hclk;
    checked_latency_ = latency();
    const unsigned need = required_latency(hclk);
    if (latency() < need) {
        soc_.reporter.report(ReportKind::NotHonoured, "FLASH: HCLK at " + std::to_string(hclk) + " Hz needs " +
                                                          std::to_string(need) + " wait states, ACR.LATENCY is " +
                                                          std::to_string(latency()));
    }
}

} // namespace tolvenor::mcu
