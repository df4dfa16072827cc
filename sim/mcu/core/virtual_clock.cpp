/*
 * Starts a new conversion segment when SYSCLK takes another nonzero rate, so time already passed
 * keeps the old one.
 */
#include "core/virtual_clock.h"

namespace tolvenor::mcu {

VirtualClock::VirtualClock(EventQueue &events, const ClockTree &clocks) : events_(events), clocks_(clocks) {
    clocks_watch_ = clocks_.on_change([this] { clocks_changed(); });
}

void VirtualClock::reset() {
    seg_ns_ = events_.now();
    seg_ic_ = icount_;
    hz_ = clocks_.sysclk_hz() ? clocks_.sysclk_hz() : kResetHz;
    instant_ = icount_;
}

void VirtualClock::clocks_changed() {
    const std::uint64_t sys = clocks_.sysclk_hz();
    if (sys != hz_ && sys != 0) {
        // Must come before seg_ic_ and hz_ change: time_of() still converts with the old segment.
        seg_ns_ = time_of(instant_);
        seg_ic_ = instant_;
        hz_ = sys;
    }
}

} // namespace tolvenor::mcu
