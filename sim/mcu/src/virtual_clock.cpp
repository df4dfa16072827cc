/*
 * Keeps an anchor of time, count and rate for the current stretch of constant clock, moving it on
 * reset and when the system clock changes.
 */
#include "virtual_clock.h"

namespace tolvenor::mcu {

VirtualClock::VirtualClock(EventQueue &events, const ClockTree &clocks, SysTick &systick)
    : events_(events), clocks_(clocks), systick_(systick) {
    clocks_.subscribe(*this);
}

void VirtualClock::reset() {
    seg_ns_ = events_.now();
    seg_ic_ = icount_;
    hz_ = clocks_.sysclk_hz() ? clocks_.sysclk_hz() : kResetHz;
    hclk_ = clocks_.hclk_hz();
    hclk_changed_ = false;
    instant_ = icount_;
}

void VirtualClock::clocks_changed() {
    const std::uint64_t sys = clocks_.sysclk_hz();
    if (sys != hz_ && sys != 0) {
        // Convert with the old anchor and rate before either is replaced; a zero rate never gets
        // here.
        seg_ns_ = time_of(instant_);
        seg_ic_ = instant_;
        hz_ = sys;
    }
    const std::uint64_t h = clocks_.hclk_hz();
    if (h != hclk_) {
        hclk_ = h;
        hclk_changed_ = true;
    }
}

} // namespace tolvenor::mcu
