// RCC model, register block: the oscillators, the PLL and the system clock
// switch as the registers drive them. Oscillator and PLL start-up take virtual
// time; the system clock switch follows the hardware rule that SWS changes
// only once the selected source is ready (RM0390 6.3.3, SW); the PLL
// configuration is refused while the PLL runs (6.3.2). The frequencies and
// gates that follow are in rcc_clock_tree.cpp.
#include "tolvenor/mcu/rcc.h"

#include <string>

#include "peripherals/rcc_registers.h"

namespace tolvenor::mcu {

using namespace rcc;

namespace {
const char *source_name(std::uint32_t sw) {
    switch (sw) {
    case kSwHsi: return "HSI";
    case kSwHse: return "HSE";
    case kSwPllP: return "PLL (P)";
    default: return "PLL (R)";
    }
}
} // namespace

// Every register reads without side effect and changes only on a write or an
// event, so all reads are stable.
Rcc::Rcc(EventQueue &events, Reporter &reporter)
    : events_(events), reporter_(reporter), regs_(std::make_unique<Registers>(reporter)) {
    use_bank(regs_->bank);
    Registers &r = *regs_;
    mmio::RegisterBank &bank = r.bank;
    // Gates take effect at once (the read-back delay of RM0390 6.3.10 is not modelled).
    const auto gates = [this]<typename Reg>(mmio::Value<Reg> &stored) {
        regs_->bank.add<Reg>(stored).write([this, &stored](mmio::Value<Reg> written) {
            const mmio::Value<Reg> before = stored;
            stored = mmio::apply_write(stored, written.raw, reporter_, "RCC");
            if (stored.raw != before.raw) {
                tell_listeners();
            }
        });
    };
    bank.add<CR>(r.cr).write([this](mmio::Value<CR> written) { write_cr(written.raw); });
    bank.add<PLLCFGR>(r.pllcfgr).write([this](mmio::Value<PLLCFGR> written) { write_pllcfgr(written.raw); });
    bank.add<CFGR>(r.cfgr).write([this](mmio::Value<CFGR> written) { write_cfgr(written.raw); });
    bank.add<CIR>(r.cir); // its clear bits have nothing to clear, since no ready flag is raised
    bank.add<AHB1RSTR>(r.ahb1rstr);
    bank.add<AHB2RSTR>(r.ahb2rstr);
    bank.add<AHB3RSTR>(r.ahb3rstr);
    bank.add<APB1RSTR>(r.apb1rstr);
    bank.add<APB2RSTR>(r.apb2rstr);
    gates(r.ahb1enr);
    gates(r.ahb2enr);
    gates(r.ahb3enr);
    gates(r.apb1enr);
    gates(r.apb2enr);
    bank.add<AHB1LPENR>(r.ahb1lpenr);
    bank.add<AHB2LPENR>(r.ahb2lpenr);
    bank.add<AHB3LPENR>(r.ahb3lpenr);
    bank.add<APB1LPENR>(r.apb1lpenr);
    bank.add<APB2LPENR>(r.apb2lpenr);
    bank.add<BDCR>(r.bdcr);
    bank.add<CSR>(r.csr).write([this, &r](mmio::Value<CSR> written) {
        r.csr = mmio::apply_write(r.csr, written.raw, reporter_, "RCC");
        if (RMVF::get(written)) {
            ResetFlags::set(r.csr, 0); // RMVF clears the reset flags
        }
    });
    bank.add<SSCGR>(r.sscgr);
    bank.add<PLLI2SCFGR>(r.plli2scfgr);
    bank.add<PLLSAICFGR>(r.pllsaicfgr);
    bank.add<DCKCFGR>(r.dckcfgr);
    bank.add<CKGATENR>(r.ckgatenr);
    bank.add<DCKCFGR2>(r.dckcfgr2);
    reset();
}

Rcc::~Rcc() = default;

void Rcc::set_hse_source(HseSource source) { hse_source_ = source; }

devices::Subscription Rcc::on_change(std::function<void()> changed) const {
    return changed_.subscribe(std::move(changed));
}

void Rcc::tell_listeners() { changed_(); }

bool Rcc::hsi_ready() const { return HSIRDY::get(regs_->cr) != 0; }
bool Rcc::hse_ready() const { return HSERDY::get(regs_->cr) != 0; }
bool Rcc::pll_ready() const { return PLLRDY::get(regs_->cr) != 0; }
bool Rcc::pll_on() const { return PLLON::get(regs_->cr) != 0; }

void Rcc::cancel(std::optional<EventQueue::Id> &event) {
    if (event) {
        events_.cancel(*event);
    }
    event.reset();
}

void Rcc::reset() {
    cancel(hse_event_);
    cancel(pll_event_);
    BankedPeripheral::reset();
    clocks_changed();
}

// ---- oscillators and PLL ----

bool Rcc::source_ready(std::uint32_t sw) const {
    switch (sw) {
    case kSwHsi: return hsi_ready();
    case kSwHse: return hse_ready();
    default: return pll_ready();
    }
}

// RM0390 6.3.1 and the datasheet's HSE characteristics: bypass mode takes an
// external clock; oscillator mode drives a crystal. Oscillator mode on an
// external clock commonly starts but is not a documented configuration; bypass
// mode leaves a crystal without its amplifier, so it never oscillates.
void Rcc::start_hse() {
    const bool bypass = HSEBYP::get(regs_->cr) != 0;
    switch (hse_source_) {
    case HseSource::None: return;
    case HseSource::Crystal:
        if (bypass) {
            return;
        }
        break;
    case HseSource::ExternalClock:
        if (!bypass) {
            reporter_.report(ReportKind::OutsideConditions,
                             "RCC.CR: HSE in oscillator mode (HSEBYP = 0) with an external clock on OSC_IN");
        }
        break;
    }
    hse_event_ = events_.schedule_in(kHseStartup, [this] { hse_started(); });
}

void Rcc::hse_started() {
    hse_event_.reset();
    HSERDY::set(regs_->cr, 1);
    if (PLLON::get(regs_->cr) && PLLSRC::get(regs_->pllcfgr) && !pll_ready() && !pll_event_) {
        start_pll();
    }
    try_switch();
}

void Rcc::start_pll() {
    if (auto problem = pll_problem()) {
        // Out of its operating range the PLL's behaviour is undefined: it is not given a lock.
        reporter_.report(ReportKind::NotHonoured, "RCC: PLL switched on with " + *problem + "; it will not lock");
        return;
    }
    cancel(pll_event_);
    pll_event_ = events_.schedule_in(kPllLock, [this] { pll_lock_due(); });
}

void Rcc::pll_lock_due() {
    pll_event_.reset();
    const bool input_ready = PLLSRC::get(regs_->pllcfgr) ? hse_ready() : hsi_ready();
    if (!input_ready) {
        return; // locks once its input runs (hse_started)
    }
    PLLRDY::set(regs_->cr, 1);
    try_switch();
}

void Rcc::stop_pll() {
    cancel(pll_event_);
    PLLRDY::set(regs_->cr, 0);
}

void Rcc::try_switch() {
    const auto sw = SW::get(regs_->cfgr);
    if (sw == SWS::get(regs_->cfgr) || !source_ready(sw)) {
        return;
    }
    SWS::set(regs_->cfgr, sw);
    clocks_changed();
}

// ---- registers ----

void Rcc::write_cr(std::uint32_t value) {
    const mmio::Value<CR> written{value};
    const auto sws = SWS::get(regs_->cfgr);
    const bool on_pll = sws == kSwPllP || sws == kSwPllR;
    const bool pll_src_hse = PLLSRC::get(regs_->pllcfgr) != 0;
    auto next = mmio::apply_write(regs_->cr, value, reporter_, "RCC");

    // RM0390 6.3.1: an oscillator that feeds SYSCLK, directly or through the PLL, cannot be stopped.
    if (!HSION::get(written) && (sws == kSwHsi || (on_pll && !pll_src_hse))) {
        reporter_.report(ReportKind::NotHonoured, "RCC.CR: HSION cleared while the HSI clocks the system");
        HSION::set(next, 1);
    }
    if (!HSEON::get(written) && HSEON::get(regs_->cr) && (sws == kSwHse || (on_pll && pll_src_hse))) {
        reporter_.report(ReportKind::NotHonoured, "RCC.CR: HSEON cleared while the HSE clocks the system");
        HSEON::set(next, 1);
    }
    // 6.3.1: HSEBYP can be written only while the HSE oscillator is disabled.
    if (HSEON::get(regs_->cr) && HSEBYP::get(written) != HSEBYP::get(regs_->cr)) {
        reporter_.report(ReportKind::NotHonoured, "RCC.CR: HSEBYP changed while HSEON is set");
        HSEBYP::set(next, HSEBYP::get(regs_->cr));
    }
    if (!PLLON::get(written) && PLLON::get(regs_->cr) && on_pll) {
        reporter_.report(ReportKind::NotHonoured, "RCC.CR: PLLON cleared while the PLL clocks the system");
        PLLON::set(next, 1);
    }

    const bool hsi_was = HSION::get(regs_->cr), hse_was = HSEON::get(regs_->cr), pll_was = PLLON::get(regs_->cr);
    regs_->cr = next;

    // HSI: ready within a couple of microseconds; modelled as at once.
    if (HSION::get(next) != hsi_was) {
        HSIRDY::set(regs_->cr, HSION::get(next));
    }
    if (HSEON::get(next) && !hse_was) {
        start_hse();
    }
    if (!HSEON::get(next) && hse_was) {
        cancel(hse_event_);
        HSERDY::set(regs_->cr, 0);
    }
    if (PLLON::get(next) && !pll_was) {
        start_pll();
    }
    if (!PLLON::get(next) && pll_was) {
        stop_pll();
    }
    // An oscillator that stopped under a running PLL takes the lock with it.
    if (PLLON::get(regs_->cr) && !(pll_src_hse ? hse_ready() : hsi_ready())) {
        PLLRDY::set(regs_->cr, 0);
    }
    try_switch();
}

void Rcc::write_pllcfgr(std::uint32_t value) {
    if (PLLON::get(regs_->cr) || pll_ready()) {
        // RM0390 6.3.2: "These bits should be written only if PLL is disabled."
        if (value != regs_->pllcfgr.raw) {
            reporter_.report(ReportKind::NotHonoured, "RCC.PLLCFGR written while the PLL is on");
        }
        return;
    }
    regs_->pllcfgr = mmio::apply_write(regs_->pllcfgr, value, reporter_, "RCC");
    const auto m = PLLM::get(regs_->pllcfgr), n = PLLN::get(regs_->pllcfgr);
    if (m < 2) {
        reporter_.report(ReportKind::NotHonoured, "RCC.PLLCFGR: PLLM = " + std::to_string(m) + " (allowed 2..63)");
    }
    if (n < 50 || n > 432) {
        reporter_.report(ReportKind::NotHonoured, "RCC.PLLCFGR: PLLN = " + std::to_string(n) + " (allowed 50..432)");
    }
}

void Rcc::write_cfgr(std::uint32_t value) {
    const auto before = regs_->cfgr;
    regs_->cfgr = mmio::apply_write(regs_->cfgr, value, reporter_, "RCC");
    const auto sw = SW::get(regs_->cfgr);
    if (sw != SW::get(before) && sw != SWS::get(regs_->cfgr) && !source_ready(sw)) {
        reporter_.report(ReportKind::NotHonoured, std::string("RCC.CFGR.SW selects ") + source_name(sw) +
                                                      ", which is not ready; the switch waits for it");
    }
    const bool dividers = HPRE::get(before) != HPRE::get(regs_->cfgr) ||
                          PPRE1::get(before) != PPRE1::get(regs_->cfgr) ||
                          PPRE2::get(before) != PPRE2::get(regs_->cfgr);
    const auto sws = SWS::get(regs_->cfgr);
    try_switch();
    if (dividers && sws == SWS::get(regs_->cfgr)) {
        clocks_changed(); // try_switch reported a switch itself
    }
}

} // namespace tolvenor::mcu
