/*
 * Turns reported bus, serial and LED events into level changes and writes them as VCD text. The
 * reporting methods only queue edges; flush_until and finish drain the queue in time order. The
 * last written level of each line and the last written timestamp decide what goes out: edges that
 * change nothing are dropped, and time never runs backwards. Each drain ends in a flush, which
 * keeps the first stream error.
 */
#include "vcd_trace.h"

#include <algorithm>
#include <cerrno>

namespace tolvenor::cli {

namespace {

using devices::BusEvent;

// Indexed by the Line value, as levels_ is, so the order must follow that enum.
constexpr char kIds[5] = {'!', '"', '#', '$', '%'};
constexpr const char *kNames[5] = {"scl", "sda", "tx", "rx", "led"};

// Rounds to the nearest microsecond: 1499 ns gives 1, 1500 ns gives 2.
std::uint64_t to_us(Nanos t) { return (t + 500) / 1000; }

} // namespace

VcdTrace::VcdTrace(std::ostream &out, bool led_at_reset) : out_(out), levels_{true, true, true, true, led_at_reset} {
    out_ << "$version tolvenor-sim $end\n"
            "$timescale 1 us $end\n"
            "$scope module nucleo_f446re $end\n";
    for (int i = 0; i < 5; ++i) {
        out_ << "$var wire 1 " << kIds[i] << ' ' << kNames[i] << " $end\n";
    }
    out_ << "$upscope $end\n"
            "$enddefinitions $end\n"
            "#0\n";
    for (int i = 0; i < 5; ++i) {
        out_ << (levels_[i] ? '1' : '0') << kIds[i] << '\n';
    }
    flush();
}

void VcdTrace::flush() {
    if (write_error_ != 0) {
        return;
    }
    // A write refused while the buffer filled has failed the stream already;
    // its errno is the best account of why.
    const bool failed_before = !out_;
    // Saved because the flush may change errno, which is then cleared so that a stale value is not
    // blamed for a new failure. EIO stands in when no cause is known, so a failure never reads as
    // 0.
    const int earlier = errno;
    errno = 0;
    if (!out_.flush()) {
        write_error_ = failed_before && earlier != 0 ? earlier : errno != 0 ? errno : EIO;
    }
}

// The sequence number keeps edges with equal times in the order they were reported.
void VcdTrace::edge(Nanos time, Line line, bool level) { queue_.push(Edge{time, seq_++, line, level}); }

void VcdTrace::bus_event(const BusEvent &e) {
    for (const devices::I2cEdge &x : waveform_.edges(e)) {
        edge(x.time, x.line == devices::I2cLine::Scl ? Line::Scl : Line::Sda, x.level);
    }
}

// A frame is ten bit times long: from 0 to 86800 ns a bit lasts 8680 ns, data bit 0 starts at 8680
// and the stop bit at 78120.
void VcdTrace::uart(Line line, const SerialFrame &f) {
    // 8N1: start bit low, eight data bits LSB first, stop bit high.
    const Nanos bit = f.end > f.start ? (f.end - f.start) / 10 : 0;
    edge(f.start, line, false);
    for (int i = 0; i < 8; ++i) {
        edge(f.start + static_cast<Nanos>(i + 1) * bit, line, ((f.byte >> i) & 1) != 0);
    }
    edge(f.start + 9 * bit, line, true);
}

void VcdTrace::tx_frame(const SerialFrame &frame) { uart(Line::Tx, frame); }
void VcdTrace::rx_frame(const SerialFrame &frame) { uart(Line::Rx, frame); }
void VcdTrace::led(Nanos time, bool level) { edge(time, Line::Led, level); }

void VcdTrace::write_edges(Nanos horizon) {
    while (!queue_.empty() && queue_.top().time <= horizon) {
        const Edge e = queue_.top();
        queue_.pop();
        auto &level = levels_[static_cast<int>(e.line)];
        if (level == e.level) {
            continue;
        }
        std::uint64_t us = to_us(e.time);
        // With #20 already written, a change that rounds to 18 is counted as late and goes out
        // under #20.
        if (us < written_us_) {
            ++late_edges_;
            us = written_us_;
        }
        if (us != written_us_) {
            out_ << '#' << us << '\n';
            written_us_ = us;
        }
        level = e.level;
        out_ << (level ? '1' : '0') << kIds[static_cast<int>(e.line)] << '\n';
    }
}

void VcdTrace::flush_until(Nanos horizon) {
    write_edges(horizon);
    flush();
}

void VcdTrace::finish(Nanos end) {
    // The largest time value, so no queued edge is held back.
    write_edges(~Nanos{0});
    const std::uint64_t us = std::max(to_us(end), written_us_);
    if (us != written_us_) {
        out_ << '#' << us << '\n';
        written_us_ = us;
    }
    flush();
}

} // namespace tolvenor::cli
