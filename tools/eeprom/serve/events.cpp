/*
 * Numbers each message, keeps the newest as ready event-stream text and wakes the waiting readers,
 * who each hold their own position in `next`.
 */
#include "events.h"

namespace tolvenor::serve {

void EventHub::publish(const std::string &type, const std::string &data) {
    {
        std::lock_guard lock(mutex_);
        ++seq_;
        kept_.emplace_back(seq_, "id: " + std::to_string(seq_) + "\nevent: " + type + "\ndata: " + data + "\n\n");
        if (kept_.size() > kKept) {
            kept_.pop_front();
        }
    }
    changed_.notify_all();
}

std::string EventHub::wait_after(std::uint64_t &next, std::chrono::milliseconds wait, bool &lost) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return closed_ || seq_ >= next; });
    // With 600 sent and 512 kept the oldest is 89: a reader at 50 has lost some, one at 89 has
    // not.
    lost = !kept_.empty() && kept_.front().first > next;
    std::string out;
    for (const auto &[seq, text] : kept_) {
        if (seq >= next) {
            out += text;
        }
    }
    // Moves on even after a timeout, when `out` is empty.
    next = seq_ + 1;
    return out;
}

std::uint64_t EventHub::latest() const {
    std::lock_guard lock(mutex_);
    return seq_;
}

void EventHub::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool EventHub::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

} // namespace tolvenor::serve
