// Virtual time for the bench: a clock in nanoseconds and a queue of events.
// Nothing here reads the wall clock; the same inputs give the same timeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tolvenor::devices {

using Nanos = std::uint64_t;

constexpr Nanos operator""_us(unsigned long long v) { return v * 1000ULL; }
constexpr Nanos operator""_ms(unsigned long long v) { return v * 1000'000ULL; }

class EventQueue {
public:
    using Id = std::uint64_t;

    Nanos now() const { return now_; }

    // Events due at the same instant run in the order they were scheduled.
    Id schedule_at(Nanos when, std::function<void()> action);
    Id schedule_in(Nanos delay, std::function<void()> action) { return schedule_at(now_ + delay, std::move(action)); }
    bool cancel(Id id); // false when it already ran or never existed

    std::optional<Nanos> next_deadline() const;
    std::size_t pending() const { return events_.size(); } // events scheduled and not yet run

    // Runs, in time order, every event due at or before `until`, setting now()
    // to each event's time as it runs; then sets now() to `until`.
    void advance_to(Nanos until);
    void advance_by(Nanos delta) { advance_to(now_ + delta); }

    // Runs every event due at or before now(), including those the actions
    // schedule for now().
    void run_due() { advance_to(now_); }

private:
    struct Event {
        Nanos when;
        Id id;
        std::function<void()> action;
    };

    Nanos now_ = 0;
    Id next_id_ = 1;
    // Latest first: the next event is at the back. The queue holds a handful
    // of events at a time, so a sorted vector beats a tree (no allocation
    // per event once it has grown).
    std::vector<Event> events_;
};

} // namespace tolvenor::devices
