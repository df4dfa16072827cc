// General-purpose timer model, up-counting time base (RM0390 18.3.1-18.3.2).
// The counter is never stepped: its value follows from the number of timer
// clock edges since an origin, and only overflows are events.
#include "tolvenor/mcu/general_timer.h"

#include "peripherals/general_timer_registers.h"
#include "registers/register_bank.h"

namespace tolvenor::mcu {

using namespace tim;

struct GeneralTimer::Registers {
    // RM0390 18.4: the TIM registers take half-word and word accesses.
    Registers(const std::string &name, Reporter &reporter) : bank(name, reporter, mmio::Sizes::HalfWordOrWord) {}
    Value<CR1> cr1;
    Value<CR2> cr2;
    Value<SMCR> smcr;
    Value<DIER> dier;
    Value<SR> sr;
    Value<CCMR1> ccmr1;
    Value<CCMR2> ccmr2;
    Value<CCER> ccer; // CNT lives in count_, EGR and DMAR store nothing
    Value<PSC> psc;
    Value<ARR> arr;
    Value<CCR1> ccr1;
    Value<CCR2> ccr2;
    Value<CCR3> ccr3;
    Value<CCR4> ccr4;
    Value<DCR> dcr;
    Value<OR> opt;
    mmio::RegisterBank bank;
};

namespace {

using u128 = unsigned __int128;
constexpr std::uint64_t kNanosPerSecond = 1'000'000'000ULL;

// Timer-clock edges until the counter overflows from `c`: it counts up to
// ARR, and the increment after that is the overflow. A counter above ARR
// runs on to its top and wraps first. ARR = 0 blocks the counter (RM0390
// 18.3.2).
struct Counting {
    std::uint32_t psc;
    std::uint32_t arr;

    std::optional<std::uint64_t> edges_to_overflow(std::uint32_t cnt, std::uint32_t p) const {
        if (arr == 0) {
            return std::nullopt;
        }
        const std::uint64_t step = std::uint64_t{psc} + 1;
        const std::uint64_t increments = std::uint64_t{arr - cnt} + 1; // modulo 2^32: wraps past the top
        return (step - p) + (increments - 1) * step;
    }
    // Counter and prescaler counter after `ticks` more edges, short of an overflow.
    std::pair<std::uint32_t, std::uint32_t> counted(std::uint32_t cnt, std::uint32_t p, std::uint64_t ticks) const {
        const std::uint64_t step = std::uint64_t{psc} + 1;
        const std::uint64_t to_first = step - p;
        if (ticks < to_first) {
            return {cnt, static_cast<std::uint32_t>(p + ticks)};
        }
        ticks -= to_first;
        const auto next_p = static_cast<std::uint32_t>(ticks % step);
        if (arr == 0) {
            return {cnt, next_p};
        }
        return {static_cast<std::uint32_t>(cnt + 1 + ticks / step), next_p};
    }
};

} // namespace

// Every register read and write first brings the count to now (read() and
// write()); a write then re-derives the counting mode and the interrupt line.
// Registers change only on writes and at overflow events, so their reads are
// stable, except CNT while counting.
GeneralTimer::GeneralTimer(Soc &soc, Config config)
    : soc_(soc), config_(std::move(config)), regs_(std::make_unique<Registers>(config_.name, soc.reporter)) {
    use_bank(regs_->bank);
    Registers &r = *regs_;
    mmio::RegisterBank &bank = r.bank;
    bank.gate(soc.clocks, config_.gate);
    const auto settle = [this] {
        settle_mode();
        update_irq();
    };
    bank.add<CR1>(r.cr1).after_write(settle);
    bank.add<CR2>(r.cr2).after_write(settle);
    bank.add<SMCR>(r.smcr)
        .on_write([this](Value<SMCR>, Value<SMCR> &next) {
            const std::uint32_t sms = SMS::get(next);
            if (sms != 0 && sms != kSmsExternalClock) {
                report(ReportKind::NotModelled, ".SMCR: slave mode " + std::to_string(sms));
            }
        })
        .after_write(settle);
    bank.add<DIER>(r.dier).after_write(settle);
    bank.add<SR>(r.sr)
        .write([&r](Value<SR> written) {
            // rc_w0: a 0 clears the flag, a 1 leaves it. Ones in reserved
            // positions (`SR = ~UIF`, the usual idiom) are ignored by the chip.
            r.sr.raw &= written.raw | ~SR::layout.modelled;
        })
        .after_write(settle);
    bank.add<EGR>().write([this](Value<EGR> written) { write_egr(written.raw); }).after_write(settle).unstable();
    bank.add<CCMR1>(r.ccmr1).after_write(settle);
    bank.add<CCMR2>(r.ccmr2).after_write(settle);
    bank.add<CCER>(r.ccer).after_write(settle);
    bank.add<CNT>()
        .value([this] { return Value<CNT>{projected().cnt}; })
        .write([this](Value<CNT> written) {
            count_.cnt = mmio::apply_write(Value<CNT>{count_.cnt}, written.raw, soc_.reporter, config_.name).raw;
        })
        .after_write(settle)
        .stable_when([this] { return !counting_; }); // moves with every prescaled edge
    bank.add<PSC>(r.psc).after_write(settle);        // always preloaded
    bank.add<ARR>(r.arr).after_write([this, &r, settle] {
        if (!ARPE::get(r.cr1)) {
            arr_active_ = r.arr.raw; // no preload: takes effect at once
        }
        settle();
    });
    bank.add<CCR1>(r.ccr1).after_write(settle);
    bank.add<CCR2>(r.ccr2).after_write(settle);
    bank.add<CCR3>(r.ccr3).after_write(settle);
    bank.add<CCR4>(r.ccr4).after_write(settle);
    bank.add<DCR>(r.dcr).after_write(settle);
    const auto burst = [this] { report(ReportKind::NotModelled, ".DMAR: DMA burst access"); };
    bank.add<DMAR>().on_read(burst).write([burst](Value<DMAR>) { burst(); }).after_write(settle);
    bank.add<OR>(r.opt).after_write(settle);
    clocks_watch_ = soc.clocks.on_change([this] { clocks_changed(); });
    reset();
}

GeneralTimer::~GeneralTimer() {
    if (overflow_event_) {
        soc_.events.cancel(*overflow_event_);
    }
}

void GeneralTimer::reset() {
    if (overflow_event_) {
        soc_.events.cancel(*overflow_event_);
    }
    overflow_event_.reset();
    BankedPeripheral::reset();
    psc_active_ = regs_->psc.raw;
    arr_active_ = regs_->arr.raw;
    count_ = {0, 0};
    counting_ = false;
    origin_ = 0;
    rate_hz_ = 0;
    state_tick_ = 0;
    update_irq();
}

bool GeneralTimer::clocked() const { return soc_.clocks.enabled(config_.gate); }

void GeneralTimer::report(ReportKind kind, const std::string &what) { soc_.reporter.report(kind, config_.name + what); }

std::uint64_t GeneralTimer::tick_at(Nanos t) const {
    if (t <= origin_) {
        return 0;
    }
    return static_cast<std::uint64_t>(static_cast<u128>(t - origin_) * rate_hz_ / kNanosPerSecond);
}

Nanos GeneralTimer::time_of_tick(std::uint64_t k) const {
    const u128 num = static_cast<u128>(k) * kNanosPerSecond;
    return origin_ + static_cast<Nanos>((num + rate_hz_ - 1) / rate_hz_);
}

// What sync() would make of count_ now, without changing anything.
GeneralTimer::Count GeneralTimer::projected() const {
    if (!counting_) {
        return count_;
    }
    const std::uint64_t k = tick_at(soc_.events.now());
    Counting counting{psc_active_, arr_active_};
    Count c = count_;
    std::uint64_t at = state_tick_;
    for (;;) {
        const auto ov = counting.edges_to_overflow(c.cnt, c.prescaler);
        if (!ov || at + *ov > k) {
            break;
        }
        at += *ov;
        c = {0, 0};
        if (UDIS::get(regs_->cr1)) {
            continue;
        }
        counting = {regs_->psc.raw, regs_->arr.raw};
        if (OPM::get(regs_->cr1)) {
            return c;
        }
    }
    const auto [cnt, p] = counting.counted(c.cnt, c.prescaler, k - at);
    return {cnt, p};
}

// Brings count_ to now, handling an overflow that falls due at this very
// instant before its event has run.
void GeneralTimer::sync() {
    if (!counting_) {
        return;
    }
    const std::uint64_t k = tick_at(soc_.events.now());
    for (;;) {
        const Counting counting{psc_active_, arr_active_};
        const auto ov = counting.edges_to_overflow(count_.cnt, count_.prescaler);
        if (ov && state_tick_ + *ov <= k) {
            overflow_at(state_tick_ + *ov);
            if (!counting_) {
                return;
            }
            continue;
        }
        const auto [cnt, p] = counting.counted(count_.cnt, count_.prescaler, k - state_tick_);
        count_ = {cnt, p};
        state_tick_ = k;
        return;
    }
}

void GeneralTimer::overflow_at(std::uint64_t tick) {
    state_tick_ = tick;
    count_ = {0, 0};
    if (UDIS::get(regs_->cr1)) {
        return; // the counter wraps, nothing is updated
    }
    update_event(false);
    if (OPM::get(regs_->cr1)) {
        CEN::set(regs_->cr1, 0); // one-pulse mode stops at the update event
        counting_ = false;
    }
}

// Shadow registers take their preload values; UIF is set, except for a UG
// with URS set (RM0390 18.4.1 URS, 18.4.5 UIF).
void GeneralTimer::update_event(bool by_ug) {
    psc_active_ = regs_->psc.raw;
    arr_active_ = regs_->arr.raw;
    if (!(by_ug && URS::get(regs_->cr1))) {
        UIF::set(regs_->sr, 1);
    }
}

void GeneralTimer::settle_mode() {
    const std::uint64_t rate = soc_.clocks.apb1_timer_hz();
    // Counting edges of an external clock that nothing on the bench drives:
    // the counter stands (RM0390 18.3.3, external clock modes 1 and 2).
    const bool internal = SMS::get(regs_->smcr) != kSmsExternalClock && !ECE::get(regs_->smcr);
    const bool should = clocked() && CEN::get(regs_->cr1) && rate > 0 && internal;
    if (counting_ && (!should || rate != rate_hz_)) {
        sync(); // at the old rate
        counting_ = false;
    }
    if (!counting_ && should) {
        origin_ = soc_.events.now();
        rate_hz_ = rate;
        state_tick_ = 0;
        counting_ = true;
    }
    reschedule();
}

void GeneralTimer::reschedule() {
    if (overflow_event_) {
        soc_.events.cancel(*overflow_event_);
    }
    overflow_event_.reset();
    const auto when = next_overflow();
    if (!when) {
        return;
    }
    overflow_event_ = soc_.events.schedule_at(*when, [this] {
        overflow_event_.reset();
        if (soc_.clocks.apb1_timer_hz() != rate_hz_) {
            report(ReportKind::NotModelled, ": timer clock changed while counting without clocks_changed()");
        }
        sync();
        settle_mode();
        update_irq();
    });
}

std::optional<Nanos> GeneralTimer::next_overflow() const {
    if (!counting_) {
        return std::nullopt;
    }
    const auto ov = Counting{psc_active_, arr_active_}.edges_to_overflow(count_.cnt, count_.prescaler);
    if (!ov) {
        return std::nullopt;
    }
    return time_of_tick(state_tick_ + *ov);
}

void GeneralTimer::clocks_changed() {
    settle_mode();
    update_irq();
}

std::uint32_t GeneralTimer::read(std::uint32_t offset, unsigned size) {
    sync();
    return BankedPeripheral::read(offset, size);
}

void GeneralTimer::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    sync();
    BankedPeripheral::write(offset, value, size);
}

void GeneralTimer::write_egr(std::uint32_t value) {
    (void)mmio::apply_write(Value<EGR>{}, value, soc_.reporter, config_.name); // reserved-bit check only
    const Value<EGR> written{value};
    if (UG::get(written)) {
        // Re-initialises counter and prescaler counter; with UDIS set the
        // shadow registers keep their values and no flag is set (RM0390 18.4.1).
        count_ = {0, 0};
        if (!UDIS::get(regs_->cr1)) {
            update_event(true);
        }
    }
    // CCxG and TG only raise their flags here: no channel or trigger is modelled.
    CCIF::set(regs_->sr, CCIF::get(regs_->sr) | CCG::get(written));
    if (TG::get(written)) {
        TIF::set(regs_->sr, 1);
    }
}

void GeneralTimer::update_irq() {
    const Registers &r = *regs_;
    // Capture/compare and trigger enables are reported as not modelled; they
    // still gate their flags onto the line as on the chip.
    const bool line = (UIE::get(r.dier) && UIF::get(r.sr)) || (CCIE::get(r.dier) & CCIF::get(r.sr)) != 0 ||
                      (TIE::get(r.dier) && TIF::get(r.sr));
    soc_.irqs.set_level(config_.irq, line);
}

} // namespace tolvenor::mcu
