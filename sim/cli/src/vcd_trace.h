// A value change dump of the board's pins as a logic analyser on the Nucleo
// would record them: the I2C1 lines (scl, sda), the USART2 lines (tx is the
// board's transmit, rx its receive) and the live LED. Timescale 1 us, so
// sigrok/PulseView load it at 1 MHz and bind their I2C and UART decoders to
// the signals by name.
//
// The bench reports bus conditions and bytes with their start and end times
// (drawn as edges by devices::I2cWaveform), and serial frames with the times
// of their start bit and stop bit; this file turns them back into line
// levels. Events may be reported a little late or a little early with respect
// to each other, so edges wait in a queue and are written once the caller
// says no earlier edge can arrive any more.
#pragma once

#include <cstdint>
#include <ostream>
#include <queue>
#include <vector>

#include "tolvenor/devices/event_queue.h"
#include "tolvenor/devices/i2c_bus.h"
#include "tolvenor/devices/i2c_waveform.h"
#include "tolvenor/devices/serial_frame.h"

namespace tolvenor::cli {

using devices::Nanos;

enum class Line : std::uint8_t { Scl, Sda, Tx, Rx, Led };

using devices::SerialFrame;

class VcdTrace {
public:
    // Writes the header and the level of every line at #0: the bus and the
    // serial lines idle high, the LED as given.
    VcdTrace(std::ostream &out, bool led_at_reset);

    void bus_event(const devices::BusEvent &event);
    void tx_frame(const SerialFrame &frame);
    void rx_frame(const SerialFrame &frame);
    void led(Nanos time, bool level);

    // Writes every queued edge at or before `horizon` and flushes the stream.
    void flush_until(Nanos horizon);
    // Writes everything queued and a last timestamp at `end` (or at the last
    // edge, when later), so the trace covers the whole run.
    void finish(Nanos end);

    // Edges that arrived after later ones had been written; they are written
    // at the last written time instead of going back in time.
    std::uint64_t late_edges() const { return late_edges_; }
    // The errno of the first write the stream refused (0: none so far);
    // the stream writes nothing after it.
    int write_error() const { return write_error_; }

private:
    struct Edge {
        Nanos time;
        std::uint64_t seq;
        Line line;
        bool level;
        bool operator>(const Edge &o) const { return time != o.time ? time > o.time : seq > o.seq; }
    };

    void edge(Nanos time, Line line, bool level);
    void uart(Line line, const SerialFrame &frame);
    void write_edges(Nanos horizon);
    void flush();

    std::ostream &out_;
    std::priority_queue<Edge, std::vector<Edge>, std::greater<>> queue_;
    std::uint64_t seq_ = 0;
    std::uint64_t written_us_ = 0; // last timestamp written
    bool levels_[5];
    devices::I2cWaveform waveform_;
    std::uint64_t late_edges_ = 0;
    int write_error_ = 0;
};

} // namespace tolvenor::cli
