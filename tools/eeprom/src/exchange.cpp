#include "exchange.h"

#include <algorithm>

#include "console_text.h"

namespace tolvenor::eeprom {

bool holds_banner(std::string_view text) { return text.find(text::kBannerMarker) != std::string_view::npos; }

bool may_become_banner(std::string_view tail) {
    const std::string banner = std::string(text::kBannerStart) + std::string(text::kBannerMarker);
    // The tail may start in the middle of a reply cut short by the reset; the
    // banner then starts somewhere inside it.
    for (std::size_t from = 0; from < tail.size(); ++from) {
        const std::string_view rest = tail.substr(from);
        if (rest.size() <= banner.size() && banner.compare(0, rest.size(), rest) == 0) {
            return true;
        }
    }
    return tail.empty();
}

Exchange::Exchange(std::uint8_t key, std::vector<std::string> replies, Deadlines limits, Clock::time_point sent)
    : key_(key), limits_(limits), sent_(sent) {
    for (auto &r : replies) {
        expected_.push_back(static_cast<char>(key) + r);
    }
}

Heard Exchange::feed(std::string_view bytes) {
    if (state_ != Heard::Pending) {
        leftover_ += bytes;
        return state_;
    }
    // Take bytes one at a time so that nothing past the end of a reply is
    // counted as part of it.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        heard_ += bytes[i];
        state_ = judge();
        if (state_ == Heard::Done) {
            leftover_.append(bytes.substr(i + 1));
            break;
        }
        if (state_ == Heard::Unexpected || state_ == Heard::Reset) {
            heard_.append(bytes.substr(i + 1));
            if (holds_banner(heard_)) {
                state_ = Heard::Reset;
            }
            break;
        }
    }
    return state_;
}

Heard Exchange::judge() {
    std::size_t longest = 0;
    for (std::size_t i = 0; i < expected_.size(); ++i) {
        const std::string &e = expected_[i];
        const auto [a, b] = std::mismatch(heard_.begin(), heard_.end(), e.begin(), e.end());
        const auto common = static_cast<std::size_t>(a - heard_.begin());
        if (common == heard_.size() && common == e.size()) {
            which_ = i;
            return Heard::Done;
        }
        longest = std::max(longest, common);
    }
    if (longest == heard_.size()) {
        return Heard::Pending;
    }
    if (holds_banner(heard_)) {
        return Heard::Reset;
    }
    // A reset cuts a reply short: wait for the banner to show itself.
    return may_become_banner(std::string_view(heard_).substr(longest)) ? Heard::Pending : Heard::Unexpected;
}

Heard Exchange::check(Clock::time_point now) {
    if (state_ != Heard::Pending) {
        return state_;
    }
    if (heard_.empty() && now - sent_ > limits_.echo) {
        state_ = Heard::NoEcho;
    } else if (now - sent_ > limits_.reply) {
        state_ = Heard::NoReply;
    }
    return state_;
}

} // namespace tolvenor::eeprom
