// Virtual time of the processor: every instruction is one cycle of SYSCLK.
// Owns the instruction count, its conversion to and from nanoseconds at the
// clock rates in force since the last SYSCLK change, the run's end and the
// budget (the count at which the engine must stop for the next event). It is
// told of clock changes by the clock tree, as every other model that counts
// on a clock (SysTick among them) is.
#pragma once

#include <algorithm>
#include <cstdint>

#include "tolvenor/mcu/peripheral.h"

namespace tolvenor::mcu {

class VirtualClock final {
public:
    static constexpr std::uint64_t kResetHz = 16'000'000; // HSI

    VirtualClock(EventQueue &events, const ClockTree &clocks);
    VirtualClock(const VirtualClock &) = delete;
    VirtualClock &operator=(const VirtualClock &) = delete;

    // Power-on: the count goes on from here at the tree's SYSCLK.
    void reset();

    std::uint64_t count() const { return icount_; }
    void add(std::uint64_t instructions) { icount_ += instructions; }

    Nanos time_of(std::uint64_t ic) const {
        return seg_ns_ + static_cast<Nanos>(mul_div(ic - seg_ic_, kNanosPerSecond, hz_, false));
    }
    // The first count at or after time `t`.
    std::uint64_t ic_for(Nanos t) const {
        if (t <= seg_ns_) {
            return seg_ic_;
        }
        return seg_ic_ + mul_div(t - seg_ns_, hz_, kNanosPerSecond, true);
    }

    // Runs the events due up to the time of count `ic`, the instant at which
    // the processor stands (a clock they change switches there).
    void advance_events_to(std::uint64_t ic) {
        instant_ = ic;
        const Nanos t = time_of(ic);
        if (t > events_.now()) {
            events_.advance_to(t);
        } else {
            events_.run_due();
        }
    }
    // The processor stands at the end of what it has run.
    void settle() { instant_ = icount_; }

    void set_end(Nanos end) { end_ = end; }
    Nanos end() const { return end_; }
    // The next event, or the run's end when that comes first.
    Nanos deadline() const {
        const auto next = events_.next_deadline();
        return next ? std::min(*next, end_) : end_;
    }

    std::uint64_t budget() const { return budget_; }
    bool budget_reached() const { return icount_ >= budget_; }
    // `starting`: a new run must execute at least one block; during a run a
    // budget already reached stops at the next block.
    void refresh_budget(bool starting = false) {
        std::uint64_t b = ic_for(deadline());
        if (limited_) {
            b = std::min(b, limit_);
        }
        budget_ = starting ? std::max(b, icount_ + 1) : b;
    }
    // Stops the engine at count `ic` at the latest until release_limit().
    void limit_budget(std::uint64_t ic) {
        limited_ = true;
        limit_ = budget_ = ic;
    }
    void release_limit() { limited_ = false; }

    // Told by the clock tree: a new SYSCLK rate applies from the current instant on.
    void clocks_changed();

private:
    static constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

    // a * b / c, rounded down or up; 128-bit only when the product needs it
    // (it is computed on every register access).
    static std::uint64_t mul_div(std::uint64_t a, std::uint64_t b, std::uint64_t c, bool round_up) {
        std::uint64_t p = 0;
        if (!__builtin_mul_overflow(a, b, &p)) {
            return p / c + (round_up && p % c != 0);
        }
        const unsigned __int128 wide = static_cast<unsigned __int128>(a) * b;
        return static_cast<std::uint64_t>(wide / c + (round_up && wide % c != 0));
    }

    EventQueue &events_;
    const ClockTree &clocks_;

    // Since the last rebase (a SYSCLK change), icount_ - seg_ic_
    // instructions took that many cycles of hz_.
    std::uint64_t icount_ = 0;
    std::uint64_t seg_ic_ = 0;
    Nanos seg_ns_ = 0;
    std::uint64_t hz_ = kResetHz;
    std::uint64_t instant_ = 0;

    Nanos end_ = 0;            // the requested end of the current run
    std::uint64_t budget_ = 0; // stop at the first block starting at or after this count
    bool limited_ = false;
    std::uint64_t limit_ = 0;
    devices::Subscription clocks_watch_;
};

} // namespace tolvenor::mcu
