#include "tolvenor/devices/event_queue.h"

#include <algorithm>

namespace tolvenor::devices {

EventQueue::Id EventQueue::schedule_at(Nanos when, std::function<void()> action) {
    // An event asked for in the past runs at the next advance, at now():
    // time never runs backwards.
    const Id id = next_id_++;
    const Nanos at = std::max(when, now_);
    // After every event due later and before every one due at or before
    // `at`: those due at the same instant were scheduled earlier and run
    // first, from the back.
    const auto due_later = [](const Event &e, Nanos t) { return e.when > t; };
    events_.insert(std::lower_bound(events_.begin(), events_.end(), at, due_later), Event{at, id, std::move(action)});
    return id;
}

bool EventQueue::cancel(Id id) {
    // The queue holds a handful of events at a time; a scan is cheaper than
    // keeping a second index in step.
    const auto it = std::find_if(events_.begin(), events_.end(), [id](const Event &e) { return e.id == id; });
    if (it == events_.end()) {
        return false;
    }
    events_.erase(it);
    return true;
}

std::optional<Nanos> EventQueue::next_deadline() const {
    if (events_.empty()) {
        return std::nullopt;
    }
    return events_.back().when;
}

void EventQueue::advance_to(Nanos until) {
    // Take each event out before running it: its action may schedule or
    // cancel others, including ones due at this same instant.
    while (!events_.empty() && events_.back().when <= until) {
        Event next = std::move(events_.back());
        events_.pop_back();
        now_ = std::max(now_, next.when);
        next.action();
    }
    now_ = std::max(now_, until);
}

} // namespace tolvenor::devices
