#include "vcd_trace.h"

#include <algorithm>

namespace tolvenor::cli {

namespace {

using devices::BusEvent;
using devices::BusEventKind;

constexpr char kIds[5] = {'!', '"', '#', '$', '%'};
constexpr const char *kNames[5] = {"scl", "sda", "tx", "rx", "led"};

// When the bench gives a condition or a byte no duration, draw it with the
// standard-mode timing of a 100 kHz bus (one bit period, 10 us).
constexpr Nanos kBitPeriod = 10'000;
// Two edges closer than this would share a timestamp in the file.
constexpr Nanos kMinGap = 2'000;

std::uint64_t to_us(Nanos t) { return (t + 500) / 1000; }

} // namespace

VcdTrace::VcdTrace(std::ostream &out, bool led_at_reset) : out_(out), levels_{true, true, true, true, led_at_reset} {
    out_ << "$version tolvenor-sim $end\n"
            "$timescale 1 us $end\n"
            "$scope module nucleo_f446re $end\n";
    for (int i = 0; i < 5; ++i) out_ << "$var wire 1 " << kIds[i] << ' ' << kNames[i] << " $end\n";
    out_ << "$upscope $end\n"
            "$enddefinitions $end\n"
            "#0\n";
    for (int i = 0; i < 5; ++i) out_ << (levels_[i] ? '1' : '0') << kIds[i] << '\n';
    out_.flush();
}

void VcdTrace::edge(Nanos time, Line line, bool level) { queue_.push(Edge{time, seq_++, line, level}); }

void VcdTrace::bus_event(const BusEvent &e) {
    const Nanos s = e.start;
    switch (e.kind) {
    case BusEventKind::Start: {
        // SDA falls while SCL is high, then SCL falls. A START logged at the
        // very instant of the previous STOP would merge with it at 1 us
        // resolution; keep the bus free in between (t_BUF), as on the wire.
        const Nanos d = e.end > s ? e.end - s : kBitPeriod / 2;
        const Nanos fall = std::max(s, bus_free_ + kMinGap);
        edge(fall, Line::Scl, true);
        edge(fall, Line::Sda, false);
        edge(std::max(s + d, fall + kMinGap), Line::Scl, false);
        break;
    }
    case BusEventKind::RepeatedStart: {
        // SCL is low after the last acknowledge: release SDA, raise SCL, then
        // SDA falls while SCL is high and SCL falls again.
        const Nanos d = e.end > s + 4 ? e.end - s : kBitPeriod;
        edge(s, Line::Sda, true);
        edge(s + d / 3, Line::Scl, true);
        edge(s + 2 * d / 3, Line::Sda, false);
        edge(s + d, Line::Scl, false);
        break;
    }
    case BusEventKind::Address:
    case BusEventKind::Write:
    case BusEventKind::Read: {
        // Eight bits MSB first and the acknowledge (low = ACK), each bit one
        // period: SDA changes a quarter into the low half, SCL high in the
        // second half.
        const Nanos t = e.end > s + 9 ? (e.end - s) / 9 : kBitPeriod;
        for (int i = 0; i < 9; ++i) {
            const bool bit = i < 8 ? ((e.byte >> (7 - i)) & 1) != 0 : !e.ack;
            const Nanos b = s + static_cast<Nanos>(i) * t;
            edge(b, Line::Scl, false);
            edge(b + t / 4, Line::Sda, bit);
            edge(b + t / 2, Line::Scl, true);
        }
        edge(s + 9 * t, Line::Scl, false);
        break;
    }
    case BusEventKind::Stop: {
        // SDA low while SCL is low, SCL rises, then SDA rises while SCL is high.
        const Nanos d = e.end > s + 4 ? e.end - s : kBitPeriod;
        edge(s, Line::Scl, false);
        edge(s + d / 4, Line::Sda, false);
        edge(s + d / 2, Line::Scl, true);
        edge(s + d, Line::Sda, true);
        bus_free_ = s + d;
        break;
    }
    }
}

void VcdTrace::uart(Line line, const SerialFrame &f) {
    // 8N1: start bit low, eight data bits LSB first, stop bit high.
    const Nanos bit = f.end > f.start ? (f.end - f.start) / 10 : 0;
    edge(f.start, line, false);
    for (int i = 0; i < 8; ++i) edge(f.start + static_cast<Nanos>(i + 1) * bit, line, ((f.byte >> i) & 1) != 0);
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
        if (level == e.level) continue;
        std::uint64_t us = to_us(e.time);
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
    out_.flush();
}

void VcdTrace::finish(Nanos end) {
    write_edges(~Nanos{0});
    const std::uint64_t us = std::max(to_us(end), written_us_);
    if (us != written_us_) {
        out_ << '#' << us << '\n';
        written_us_ = us;
    }
    out_.flush();
}

} // namespace tolvenor::cli
