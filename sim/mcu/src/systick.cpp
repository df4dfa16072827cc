#include "tolvenor/mcu/systick.h"

namespace tolvenor::mcu {

SysTick::SysTick(EventQueue &events, Reporter &reporter, const ClockTree &clocks, Nvic &nvic)
    : events_(events), reporter_(reporter), clocks_(clocks), nvic_(nvic) {
    reset();
}

void SysTick::reset() {
    if (zero_event_) events_.cancel(*zero_event_);
    zero_event_.reset();
    ctrl_ = 0;
    load_ = 0;
    start_value_ = 0;
    start_time_ = events_.now();
    hz_ = 0;
}

std::uint64_t SysTick::counter_hz() const {
    return (ctrl_ & kClkSource) ? clocks_.hclk_hz() : clocks_.hclk_hz() / 8;
}

std::uint64_t SysTick::cycles_since_start() const {
    if (!hz_) return 0;
    // Whole counter clocks elapsed since the (re)start.
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(events_.now() - start_time_) * hz_ / 1'000'000'000u);
}

std::uint32_t SysTick::current_value() const {
    if (!enabled()) return start_value_;
    const std::uint64_t c = cycles_since_start();
    if (c <= start_value_) return static_cast<std::uint32_t>(start_value_ - c);
    // After reaching zero the next clock reloads: period LOAD + 1.
    if (load_ == 0) return 0;
    const std::uint64_t after = (c - start_value_ - 1) % (std::uint64_t{load_} + 1);
    return static_cast<std::uint32_t>(load_ - after);
}

void SysTick::restart(std::uint32_t value) {
    start_value_ = value;
    start_time_ = events_.now();
    hz_ = counter_hz();
    schedule_zero();
}

void SysTick::schedule_zero() {
    if (zero_event_) events_.cancel(*zero_event_);
    zero_event_.reset();
    if (!enabled() || !hz_) return;
    // Next instant the counter reaches 0 (from start_value_, or after a reload).
    std::uint64_t c = cycles_since_start();
    std::uint64_t target;
    if (c < start_value_) {
        target = start_value_;
    } else {
        if (load_ == 0) return; // a zero reload value stops the counter
        const std::uint64_t period = std::uint64_t{load_} + 1;
        const std::uint64_t base = std::uint64_t{start_value_} + 1; // first reload clock
        const std::uint64_t k = c < base ? 0 : (c - base) / period + 1;
        target = base + k * period - 1; // zero is reached LOAD clocks after a reload
        if (target <= c) target += period;
    }
    const Nanos when = start_time_ + static_cast<Nanos>((static_cast<unsigned __int128>(target) * 1'000'000'000u + hz_ - 1) / hz_);
    zero_event_ = events_.schedule_at(when, [this] { on_zero(); });
}

void SysTick::on_zero() {
    zero_event_.reset();
    ctrl_ |= kCountFlag;
    if (ctrl_ & kTickInt) nvic_.pend(exception::SysTick);
    schedule_zero();
}

void SysTick::clock_changed() {
    if (!enabled()) return;
    const std::uint64_t hz = counter_hz();
    if (hz == hz_) return;
    restart(current_value());
}

std::uint32_t SysTick::peek(std::uint32_t offset) const {
    switch (offset) {
    case 0x0: return ctrl_;
    case 0x4: return load_;
    case 0x8: return current_value();
    case 0xC: return kCalib;
    default: return 0;
    }
}

std::uint32_t SysTick::read(std::uint32_t offset) {
    const std::uint32_t v = peek(offset);
    if (offset == 0x0) ctrl_ &= ~kCountFlag; // COUNTFLAG clears on read
    return v;
}

bool SysTick::read_is_stable(std::uint32_t offset) const {
    // CTRL: COUNTFLAG only changes at the scheduled zero (reading clears it,
    // so a set flag is not stable). VAL moves with every clock.
    if (offset == 0x0) return !(ctrl_ & kCountFlag);
    return offset == 0x4 || offset == 0xC || (offset == 0x8 && !enabled());
}

void SysTick::write(std::uint32_t offset, std::uint32_t value) {
    switch (offset) {
    case 0x0: {
        const bool was = enabled();
        const std::uint32_t value_now = current_value();
        if (value & ~(kCtrlWritable | kCountFlag))
            reporter_.report(ReportKind::NotHonoured, "SysTick CTRL written with reserved bits set");
        ctrl_ = (ctrl_ & kCountFlag) | (value & kCtrlWritable);
        if (!was && enabled()) {
            // Counting starts from VAL; a zero VAL reloads at the first clock
            // without counting as a zero reached.
            restart(value_now);
        } else if (was && !enabled()) {
            start_value_ = value_now;
            if (zero_event_) events_.cancel(*zero_event_);
            zero_event_.reset();
        } else if (enabled()) {
            restart(value_now); // clock source may have changed
        }
        break;
    }
    case 0x4:
        if (value & ~kReloadMask) reporter_.report(ReportKind::NotHonoured, "SysTick LOAD written above 24 bits");
        load_ = value & kReloadMask;
        if (enabled()) restart(current_value());
        break;
    case 0x8:
        // Any write clears the counter and COUNTFLAG; the next clock reloads.
        ctrl_ &= ~kCountFlag;
        if (enabled()) {
            restart(0);
        } else {
            start_value_ = 0;
        }
        break;
    case 0xC: reporter_.report(ReportKind::NotHonoured, "SysTick CALIB is read-only"); break;
    default: break;
    }
}

} // namespace tolvenor::mcu
