#include "session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <iostream>
#include <limits>
#include <unistd.h>
#include <utility>

#include "terminal.h"

namespace tolvenor::cli {

namespace {

using namespace std::chrono_literals;

// Virtual time run between two looks at the outside world: short enough for
// a prompt echo, long enough to keep the engine's slices efficient.
constexpr Nanos kSlice = 10'000'000;
// Paced for a person or a program at the other end, the run sleeps until
// the board's next event is due or a key arrives, and then runs on this far
// past it: the event and the work it sets off (an interrupt handler, the
// next byte out) in one go. A key that arrives meanwhile is received at the
// end of it, so a client that waits for each echo loses up to this much per
// key: about one character time at 115200 baud keeps that below what the
// line itself takes.
constexpr Nanos kPacedSlice = 100'000;
// A board that has been quiet this long (nothing on the serial line or the
// bus) is waiting for a key, and its own events (the tick, above all, a
// thousand a second) show nothing: the run then sleeps kSettledSlice, or
// until a key arrives, and runs the board up to the key's own instant.
// What such events do still happens at its virtual time; only what they
// show (the LED, a late message) may reach the screen up to that much late.
// Each wake costs the host more than the board's work in between.
constexpr Nanos kSettled = 20'000'000;
constexpr Nanos kSettledSlice = 50'000'000;
// As fast as it goes, a settled board would still take a whole core running
// its tick. The run then goes a kSettledSlice at a time and waits up to this
// long on the line between slices: idle virtual time still runs five times
// faster than real time, and a key that arrives meanwhile is typed at once.
constexpr auto kSettledWait = 10ms;
// How far behind the present the trace is written: bus events and serial
// frames are reported with their own start times, a little after the fact.
constexpr Nanos kTraceLag = 5'000'000;
constexpr Nanos kNever = std::numeric_limits<Nanos>::max();
// A board that has said nothing after this long is not going to.
constexpr Nanos kFirstOutputLimit = 10'000'000'000;
// While the debugger holds the core: how long to wait for its next packet
// before looking at the console again.
constexpr auto kHaltedWait = 20ms;

// Runs the board up to `until`, or as far as the debugger lets it. While
// the debugger holds the core, serves it and calls `while_halted` (the
// console front end) without advancing virtual time. False once the
// debugger has ended the run.
bool advance(Bench &bench, Debugger *debugger, Nanos until, const std::function<void()> &while_halted) {
    if (debugger == nullptr) {
        bench.run_until(until);
        return true;
    }
    debugger->server.service(0ns);
    while (debugger->port.halted() && stop_signal() == 0) {
        while_halted();
        debugger->server.service(kHaltedWait);
    }
    if (debugger->port.halted()) {
        return true; // a stop signal: the caller ends the run
    }
    debugger->port.run_until(until);
    debugger->server.service(0ns); // a stop is reported at once
    return !debugger->port.killed();
}

} // namespace

LedView::LedView(LedDisplay mode, int fd) : mode_(mode), fd_(fd) {}

void LedView::show(bool on, Nanos now) {
    if (shown_ == on || mode_ == LedDisplay::None || mode_ == LedDisplay::Auto) {
        return;
    }
    shown_ = on;
    if (mode_ == LedDisplay::Title) {
        set_terminal_title(fd_, on ? "tolvenor-sim  LED \u25CF" : "tolvenor-sim  LED \u25CB");
        return;
    }
    char line[96];
    const int n = std::snprintf(line, sizeof line, "\r\033[KLED %s  %.1f s", on ? "\u25CF on " : "\u25CB off",
                                static_cast<double>(now) / 1e9);
    write_all(fd_, std::string_view(line, static_cast<std::size_t>(n)));
}

void LedView::print_line(std::string_view text, bool raw) {
    std::string line;
    if (mode_ == LedDisplay::Status && shown_) {
        line = "\r\033[K"; // over the status line, which comes back below
        shown_.reset();
    }
    line += text;
    line += raw ? "\r\n" : "\n";
    write_all(fd_, line);
}

void LedView::close() {
    if (mode_ == LedDisplay::Status && shown_) {
        write_all(fd_, "\n");
    }
}

Watch::Watch(Bench &bench, std::function<void(std::string_view)> output, VcdTrace *trace, LedView *led,
             std::function<void(const std::string &)> notice)
    : bench_(bench), output_(std::move(output)), trace_(trace), led_(led), notice_(std::move(notice)) {
    // The level the trace starts from, as the first entry of a history would.
    pending_.led.push_back({bench.now(), bench.led()});
    observing_[0] = bench.on_serial_output([this](const devices::SerialFrame &b) { pending_.out.push_back(b); });
    observing_[1] = bench.on_serial_input([this](const devices::SerialFrame &b) { pending_.in.push_back(b); });
    observing_[2] = bench.on_bus_event([this](const devices::BusEvent &e) { pending_.bus.push_back(e); });
    observing_[3] = bench.on_led_change([this](const mcu::LevelChange &c) { pending_.led.push_back(c); });
}

void Watch::collect() {
    Pending &p = pending_;
    if (!p.out.empty()) {
        std::string bytes;
        for (const auto &b : p.out) {
            bytes += static_cast<char>(b.byte);
            last_activity_ = std::max(last_activity_, b.end);
            if (trace_) {
                trace_->tx_frame(b);
            }
        }
        p.out.clear();
        spoken_ = true;
        output_(bytes);
    }
    for (const auto &b : p.in) {
        last_activity_ = std::max(last_activity_, b.end);
        if (trace_) {
            trace_->rx_frame(b);
        }
    }
    p.in.clear();
    for (const auto &e : p.bus) {
        last_activity_ = std::max(last_activity_, e.end);
        if (trace_) {
            trace_->bus_event(e);
        }
    }
    p.bus.clear();
    for (const auto &c : p.led) {
        if (trace_) {
            trace_->led(c.time, c.level);
        }
    }
    p.led.clear();
    if (const auto &struck = bench_.fault_log(); faults_told_ < struck.size()) {
        const auto outcomes = bench_.fault_outcomes();
        for (; faults_told_ < struck.size(); ++faults_told_) {
            const mcu::FaultNote &n = struck[faults_told_];
            if (notice_) {
                notice_(fault_struck_line({outcomes[n.fault].fault, n.time, n.what}));
            }
        }
    }
    if (led_) {
        led_->show(bench_.led(), bench_.now());
    }
    if (trace_) {
        trace_->flush_until(bench_.now() > kTraceLag ? bench_.now() - kTraceLag : 0);
    }
}

void Watch::finish() {
    collect();
    if (trace_) {
        trace_->finish(bench_.now());
    }
}

void TypeAhead::add(std::string_view bytes) {
    bytes_.erase(0, next_);
    next_ = 0;
    bytes_ += bytes;
}

std::optional<Nanos> TypeAhead::due(const Watch &watch) const {
    if (waiting() == 0 || !watch.board_has_spoken()) {
        return std::nullopt;
    }
    return watch.last_activity() + quiet_;
}

void TypeAhead::type_due(Bench &bench, Watch &watch) {
    const auto when = due(watch);
    if (!when || *when > bench.now()) {
        return;
    }
    const char c = *take();
    bench.type(std::string_view(&c, 1));
    watch.note_activity(bench.now()); // the quiet is counted from the keystroke on
}

std::optional<char> TypeAhead::take() {
    if (waiting() == 0) {
        return std::nullopt;
    }
    return bytes_[next_++];
}

namespace {
std::string seconds(Nanos t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f s", static_cast<double>(t) / 1e9);
    return text;
}
} // namespace

std::string fault_struck_line(const mcu::FaultOutcome &o) {
    return "tolvenor-sim: fault " + mcu::fault_text(o.fault) + " struck at " + seconds(o.struck.value_or(0)) + ": " +
           o.what;
}

std::string fault_missed_line(const mcu::FaultOutcome &o) {
    return "tolvenor-sim: fault " + mcu::fault_text(o.fault) + " never struck: " + o.what;
}

Pacer::Pacer(double speed, Nanos virtual_now)
    : speed_(speed), wall0_(std::chrono::steady_clock::now()), virt0_(virtual_now) {}

Nanos Pacer::virtual_now() const {
    if (speed_ <= 0.0) {
        return virt0_;
    }
    const auto wall = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - wall0_);
    return virt0_ + static_cast<Nanos>(std::max(0.0, wall.count() * speed_));
}

std::chrono::nanoseconds Pacer::wait_for(Nanos now) {
    if (speed_ <= 0.0) {
        return 0ns;
    }
    const auto due =
        wall0_ + std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(now - virt0_) / speed_));
    const auto wall = std::chrono::steady_clock::now();
    if (wall - due > 250ms) { // the host fell behind: carry on from here rather than rush to catch up
        wall0_ = wall;
        virt0_ = now;
        return 0ns;
    }
    return std::max(0ns, std::chrono::duration_cast<std::chrono::nanoseconds>(due - wall));
}

namespace {

// Sleeps until the board's next event is due (the events of a board settled
// since `active`, its last activity, do not wake it), at the latest a slice
// on or when `due`, or until a key arrives. Returns how far the board is to
// run now: for a key, to the instant it arrived (it is typed there); else
// over the event and kPacedSlice beyond, within that limit. Asleep, the
// bench costs the host nothing.
Nanos paced_step_end(const Bench &bench, Nanos active, SerialLink &link, Pacer &pacer, std::optional<Nanos> due,
                     std::string &typed) {
    const bool settled = bench.now() >= active + kSettled;
    const Nanos limit = std::min(bench.now() + (settled ? kSettledSlice : kSlice), due.value_or(kNever));
    const auto next = bench.next_event();
    const bool event = next && *next < limit && !settled;
    const Nanos wake = event ? std::max(*next, bench.now()) : limit;
    link.wait(pacer.wait_for(wake), typed);
    if (!typed.empty()) {
        return std::clamp(pacer.virtual_now(), bench.now(), wake);
    }
    return event ? std::min(wake + kPacedSlice, limit) : limit;
}

} // namespace

int run_interactive(Bench &bench, SerialLink &link, Watch &watch, TypeAhead &ahead, double speed, Debugger *debugger) {
    Pacer pacer(speed, bench.now());
    std::string typed;
    Nanos last_key = 0;
    bool held = false;
    std::string typed_while_held;
    const auto while_halted = [&] {
        held = true;
        watch.collect();
        typed_while_held.clear();
        link.wait(0ns, typed_while_held); // typed now, received once the core runs again
        if (!typed_while_held.empty()) {
            bench.type(typed_while_held);
        }
    };
    // At speed 0: the board has spoken (its quiet start-up runs at full
    // speed), been quiet for kSettled since, and nothing else is waiting:
    // no text typed ahead, no debugger attached or holding the core.
    const auto settled = [&] {
        return watch.board_has_spoken() && ahead.waiting() == 0 &&
               bench.now() >= std::max(watch.last_activity(), last_key) + kSettled &&
               (debugger == nullptr || (!debugger->server.connected() && !debugger->port.halted()));
    };
    while (stop_signal() == 0 && !link.quit_requested()) {
        ahead.type_due(bench, watch);
        std::optional<Nanos> due = ahead.due(watch);
        if (due && *due <= bench.now()) {
            due.reset();
        }
        typed.clear();
        const Nanos until =
            speed > 0.0 ? paced_step_end(bench, std::max(watch.last_activity(), last_key), link, pacer, due, typed)
                        : std::min(bench.now() + (settled() ? kSettledSlice : kSlice), due.value_or(kNever));
        if (!advance(bench, debugger, until, while_halted)) {
            break;
        }
        if (std::exchange(held, false)) {
            pacer = Pacer(speed, bench.now()); // paced again from where it stood
        }
        watch.collect();
        if (speed <= 0.0) {
            link.wait(settled() ? kSettledWait : 0ns, typed);
        }
        if (!typed.empty()) {
            bench.type(typed);
            last_key = bench.now();
        }
    }
    return stop_signal() != 0 ? 128 + stop_signal() : 0;
}

namespace {

// Standard input as it arrives: at speed 0 the run waits for it without
// advancing virtual time, so a transcript does not depend on how fast the
// writer on the other end of the pipe is.
class PipeInput {
public:
    // One more byte, if one is there (or, when `block`, once one arrives).
    std::optional<char> next(bool block, std::chrono::nanoseconds timeout) {
        if (pos_ < buffer_.size()) {
            return buffer_[pos_++];
        }
        if (eof_) {
            return std::nullopt;
        }
        if (!block && (wait_readable(STDIN_FILENO, -1, timeout) & 1U) == 0) {
            return std::nullopt;
        }
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            return std::nullopt;
        }
        if (n <= 0) {
            eof_ = true;
            return std::nullopt;
        }
        buffer_.assign(buf, static_cast<std::size_t>(n));
        pos_ = 0;
        return buffer_[pos_++];
    }
    bool done() const { return eof_ && pos_ >= buffer_.size(); }

private:
    std::string buffer_;
    std::size_t pos_ = 0;
    bool eof_ = false;
};

} // namespace

int run_piped(Bench &bench, Watch &watch, TypeAhead &ahead, double speed, Debugger *debugger) {
    const Nanos quiet = ahead.quiet();
    Pacer pacer(speed, bench.now());
    bool killed = false;
    auto step = [&](Nanos until) {
        bool held = false;
        killed = !advance(bench, debugger, until, [&] {
            held = true;
            watch.collect();
        });
        if (held) {
            pacer = Pacer(speed, bench.now());
        }
        watch.collect();
        if (const auto wait = pacer.wait_for(bench.now()); wait > 0ns) {
            wait_readable(-1, -1, wait);
        }
    };

    // The first byte waits for the banner and the menu.
    while (!watch.board_has_spoken()) {
        if (stop_signal() != 0) {
            return 128 + stop_signal();
        }
        if (bench.now() >= kFirstOutputLimit) {
            const auto where = bench.stuck_in();
            std::cerr << "tolvenor-sim: the board sent nothing in " << kFirstOutputLimit / 1'000'000'000
                      << " s of virtual time" << (where ? " (the processor is stuck in " + *where + ")" : std::string())
                      << '\n';
            return 1;
        }
        step(bench.now() + kSlice);
        if (killed) {
            return 0;
        }
    }

    PipeInput input;
    while (true) {
        // Quiet: nothing on the serial line or the bus for `quiet`.
        while (bench.now() < watch.last_activity() + quiet) {
            if (stop_signal() != 0) {
                return 128 + stop_signal();
            }
            step(std::min(watch.last_activity() + quiet, bench.now() + kSlice));
            if (killed) {
                return 0;
            }
        }
        // Text typed ahead goes first. At speed 0 virtual time waits for the
        // writer; a debugger is served meanwhile, and may type ahead.
        const bool block = speed <= 0.0 && debugger == nullptr;
        const auto wait = [&] { return speed <= 0.0 ? kHaltedWait : pacer.wait_for(bench.now()); };
        std::optional<char> c;
        while (!(c = ahead.take()) && !(c = input.next(block, wait())) && !input.done()) {
            if (stop_signal() != 0) {
                return 128 + stop_signal();
            }
            if (speed > 0.0) {
                step(bench.now() + kSlice); // the board keeps running while the writer thinks
            } else if (debugger) {
                debugger->server.service(0ns);
            }
            if (killed || (debugger && debugger->port.killed())) {
                return 0;
            }
        }
        if (!c) {
            return 0;
        }
        bench.type(std::string_view(&*c, 1));
        watch.note_activity(bench.now()); // the quiet is counted from the keystroke on
    }
}

} // namespace tolvenor::cli
