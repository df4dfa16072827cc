#include "tolvenor/devices/event_queue.h"

#include <algorithm>

namespace tolvenor::devices {

EventQueue::Id EventQueue::schedule_at(Nanos when, std::function<void()> action) {
    // An event asked for in the past runs at the next advance, at now():
    // time never runs backwards.
    const Id id = next_id_++;
    events_.emplace(std::pair{std::max(when, now_), id}, std::move(action));
    return id;
}

bool EventQueue::cancel(Id id) {
    // The queue holds a handful of events at a time; a scan is cheaper than
    // keeping a second index in step.
    const auto it =
        std::find_if(events_.begin(), events_.end(), [id](const auto &entry) { return entry.first.second == id; });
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
    return events_.begin()->first.first;
}

void EventQueue::advance_to(Nanos until) {
    // Take each event out before running it: its action may schedule or
    // cancel others, including ones due at this same instant.
    while (!events_.empty() && events_.begin()->first.first <= until) {
        auto node = events_.extract(events_.begin());
        now_ = std::max(now_, node.key().first);
        node.mapped()();
    }
    now_ = std::max(now_, until);
}

} // namespace tolvenor::devices
