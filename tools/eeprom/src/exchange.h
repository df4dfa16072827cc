// One key and what must come back for it: the pacing rule of the console.
// The console holds one character; the next key may go only once the board
// has taken this one, which its echo shows, and once the reply that ends the
// operation (a prompt, the menu) has come in full. Every reply the key can
// bring is known to the byte, so anything else is told at once, and a board
// reset (its banner) is told apart from any reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenor::eeprom {

enum class Heard {
    Pending,    // a prefix of an expected reply so far
    Done,       // an expected reply in full
    Unexpected, // text no expected reply starts with
    Reset,      // the board's start-up banner: it restarted
    NoEcho,     // nothing came back in time
    NoReply,    // the echo came, the rest of the reply did not
};

using Clock = std::chrono::steady_clock;

struct Deadlines {
    Clock::duration echo;  // from the key to its echo
    Clock::duration reply; // from the key to the end of the reply
};

class Exchange {
public:
    // `replies`: what may follow the echo, each in full.
    Exchange(std::uint8_t key, std::vector<std::string> replies, Deadlines limits, Clock::time_point sent);

    // Bytes from the board. Bytes past a finished reply are kept in leftover().
    Heard feed(std::string_view bytes);
    // The deadlines, at `now`; Pending/Done/... unchanged when none has passed.
    Heard check(Clock::time_point now);

    Heard state() const { return state_; }
    std::uint8_t key() const { return key_; }
    // Which of the replies came (valid once Done).
    std::size_t which() const { return which_; }
    const std::string &heard() const { return heard_; }
    const std::string &leftover() const { return leftover_; }
    bool echoed() const { return !heard_.empty(); }
    Clock::time_point sent() const { return sent_; }

private:
    Heard judge();

    std::uint8_t key_;
    std::vector<std::string> expected_; // echo + reply
    Deadlines limits_;
    Clock::time_point sent_;
    std::string heard_;
    std::string leftover_;
    Heard state_ = Heard::Pending;
    std::size_t which_ = 0;
};

// True when `text` holds the banner, or its unmatched `tail` may still become it.
bool holds_banner(std::string_view text);
bool may_become_banner(std::string_view tail);

} // namespace tolvenor::eeprom
