// Live news for every open page: each message numbered, the latest few
// hundred kept, so a slow reader catches up or, fallen too far behind,
// starts again from a fresh state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace tolvenor::serve {

class EventHub {
public:
    // `type` names the server-sent event; `data` is one line of JSON.
    void publish(const std::string &type, const std::string &data);
    // The messages after `next` (formatted for text/event-stream), waiting up
    // to `wait` for one; `next` moves on. `lost` is set when some were dropped.
    std::string wait_after(std::uint64_t &next, std::chrono::milliseconds wait, bool &lost);
    std::uint64_t latest() const;
    void close();
    bool closed() const;

private:
    static constexpr std::size_t kKept = 512;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::uint64_t, std::string>> kept_;
    std::uint64_t seq_ = 0;
    bool closed_ = false;
};

} // namespace tolvenor::serve
