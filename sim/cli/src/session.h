// Running the bench for a person or a pipe: virtual time in short slices,
// paced against a steady clock; what the board sends goes out, what arrives
// is typed; the trace and the LED view follow.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "serial_link.h"
#include "tolvenor/gdb/server.h"
#include "tolvenor/mcu/bench.h"
#include "tolvenor/mcu/debug_port.h"
#include "vcd_trace.h"

namespace tolvenor::cli {

using mcu::Bench;

// Shows the live LED without touching the serial stream: the terminal title
// or a status line, both on stderr.
class LedView {
public:
    LedView(LedDisplay mode, int fd);
    void show(bool on, Nanos now);
    // One whole line of text on the same stream, the status line redrawn
    // after it; `raw`: the terminal is in raw mode (lines end in CR LF).
    void print_line(std::string_view text, bool raw);
    void close(); // ends the status line

private:
    LedDisplay mode_;
    int fd_;
    std::optional<bool> shown_;
};

// Follows what the bench saw since the last look: serial bytes both ways,
// bus events and LED changes, taken as they happen through the bench's
// observers and held only until the next collect(); feeds the output, the
// trace and the LED view, tells `notice` one line per fault as it strikes,
// and keeps the time of the last serial or bus activity. The bench need keep
// no history of its own.
class Watch {
public:
    Watch(Bench &bench, std::function<void(std::string_view)> output, VcdTrace *trace, LedView *led,
          std::function<void(const std::string &)> notice);
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;
    void collect();
    Nanos last_activity() const { return last_activity_; }
    void note_activity(Nanos t) { last_activity_ = std::max(last_activity_, t); }
    bool board_has_spoken() const { return spoken_; }
    void finish(); // flushes the trace to the end of the run

private:
    // What arrived since the last collect().
    struct Pending {
        std::vector<devices::SerialFrame> out, in;
        std::vector<devices::BusEvent> bus;
        std::vector<mcu::LevelChange> led;
    };

    Bench &bench_;
    std::function<void(std::string_view)> output_;
    VcdTrace *trace_;
    LedView *led_;
    std::function<void(const std::string &)> notice_;
    std::size_t faults_told_ = 0;
    Pending pending_;
    bool spoken_ = false;
    Nanos last_activity_ = 0;
    std::array<devices::Subscription, 4> observing_; // fill pending_; last, so they end first
};

// Keeps virtual time at `speed` times the steady clock (0: no waiting).
class Pacer {
public:
    Pacer(double speed, Nanos virtual_now);
    // Wall time to wait until virtual time `now` is due.
    std::chrono::nanoseconds wait_for(Nanos now);
    // The virtual time due at this wall-clock instant.
    Nanos virtual_now() const;

private:
    double speed_;
    std::chrono::steady_clock::time_point wall0_;
    Nanos virt0_;
};

// Text typed ahead of the console (`monitor type`): the console holds one
// key at a time, so the text goes in as piped input does, one byte at a
// time, the first once the board has spoken, each once the board has been
// quiet (nothing on the serial line or the bus) for `quiet`.
class TypeAhead {
public:
    explicit TypeAhead(Nanos quiet) : quiet_(quiet) {}
    Nanos quiet() const { return quiet_; }
    std::size_t waiting() const { return bytes_.size() - next_; }
    void add(std::string_view bytes);
    // When the next byte is due; empty when none waits or the board has not spoken yet.
    std::optional<Nanos> due(const Watch &watch) const;
    // Types the next byte when it is due at the bench's present.
    void type_due(Bench &bench, Watch &watch);
    // The next byte, due or not.
    std::optional<char> take();

private:
    Nanos quiet_;
    std::string bytes_;
    std::size_t next_ = 0;
};

// The line a fault gives when it strikes, and the one at exit for a fault
// that never did.
std::string fault_struck_line(const mcu::FaultOutcome &outcome);
std::string fault_missed_line(const mcu::FaultOutcome &outcome);

// A GDB server and the target it debugs, when --gdb is given.
struct Debugger {
    gdb::GdbServer &server;
    mcu::DebugPort &port;
};

// A person on `link` until Ctrl-] or a stop signal, or until the debugger
// kills the run; `ahead` typed as it falls due. Returns the exit code.
int run_interactive(Bench &bench, SerialLink &link, Watch &watch, TypeAhead &ahead, double speed, Debugger *debugger);

// Standard input typed byte by byte: the first byte once the board has sent
// something, each byte once the board has been quiet for `ahead.quiet()`
// (bytes typed ahead go first); after the last byte the run goes on until the
// board is quiet again. Returns the exit code.
int run_piped(Bench &bench, Watch &watch, TypeAhead &ahead, double speed, Debugger *debugger);

} // namespace tolvenor::cli
