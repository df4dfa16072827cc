// The console's menu spoken over a Link, one key at a time, each key sent
// only once the board has taken the one before (its echo, and the reply
// that ends the operation). Every step has a deadline; unexpected text
// leads back to the menu; a board reset is reported, never taken for a reply.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "exchange.h"
#include "link.h"
#include "script.h"

namespace tolvenor::eeprom {

// The console did not answer as it must. `heard` is what came instead.
struct ConsoleError : std::runtime_error {
    enum class Kind { Timeout, Unexpected, Reset };
    ConsoleError(Kind k, const std::string &what, std::string heard_text)
        : std::runtime_error(what), kind(k), heard(std::move(heard_text)) {}
    Kind kind;
    std::string heard;
};

// Raised by the client when a reset is seen: the board is back at its menu.
struct BoardReset : ConsoleError {
    explicit BoardReset(const std::string &what) : ConsoleError(Kind::Reset, what, {}) {}
};

// A byte the console changed while the client led it back to its menu: a
// console left waiting for a data byte writes whatever key comes next.
struct UnaskedChange {
    int bank;
    unsigned address;
    std::uint8_t value;
};
std::string to_string(const UnaskedChange &c);

struct ClientTiming {
    Clock::duration echo = std::chrono::seconds(1);
    Clock::duration reply = std::chrono::seconds(2);
    Clock::duration erase = std::chrono::seconds(60);
    Clock::duration dump_gap = std::chrono::seconds(1); // between two cells of a dump
    Clock::duration quiet = std::chrono::milliseconds(300);
    // From a restart to the menu: the firmware's start-up pause and the banner.
    Clock::duration start = std::chrono::seconds(5);
    // Links to the simulator: virtual time on a shared host may stall.
    static ClientTiming for_link(const Link &link);
};

class MenuClient {
public:
    MenuClient(Link &link, ClientTiming timing);

    // Brings the board to its menu: waits for it to finish what it is
    // saying, and types what leads back from any question it may be asking.
    void attach();

    // Each starts and ends at the menu, with `bank` selected first.
    bool write_byte(int bank, unsigned address, std::uint8_t value); // false: the console reported a failure
    bool erase_byte(int bank, unsigned address);
    bool erase_bank(int bank);
    // `on_cell` after every cell, with the count so far.
    std::vector<std::optional<std::uint8_t>> dump(int bank, unsigned first, unsigned last,
                                                  const std::function<void(std::size_t)> &on_cell = {});

    // Events worth reporting (resynchronisations, what they cost).
    std::function<void(const std::string &)> on_event;
    std::size_t resyncs() const { return resyncs_; }
    const std::vector<UnaskedChange> &unasked_changes() const { return unasked_; }
    // What the board was given to do so far, for its board time.
    const BoardWork &work() const { return work_; }
    Link &link() { return link_; }

private:
    void select(int bank);
    // Runs the steps; returns the index of the reply the last one brought.
    std::size_t run(const std::vector<Step> &steps, int bank);
    std::size_t run_step(const Step &step);
    void resync(std::string heard);
    std::string collect_until_quiet(Clock::duration quiet, Clock::duration limit);
    void read_on_to_menu(std::string &text, Clock::duration limit);
    void send(std::uint8_t key);
    std::string take(Clock::time_point until);
    void note(const std::string &what);

    Link &link_;
    ClientTiming timing_;
    std::string early_;   // bytes that came after a finished reply
    int shown_bank_ = -1; // the bank the menu shows; -1 unknown
    std::size_t resyncs_ = 0;
    std::vector<UnaskedChange> unasked_;
    BoardWork work_;
};

std::string printable(std::string_view bytes, std::size_t limit = 80);

} // namespace tolvenor::eeprom
