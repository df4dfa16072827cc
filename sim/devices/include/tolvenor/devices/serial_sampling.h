// What a serial receiver makes of a line sent at another bit rate: it takes
// each falling edge after a stop bit for a start bit and reads the line at
// its own bit times, three samples in the middle of each bit (samples 8, 9
// and 10 of 16, RM0390 25.3.3) with the majority deciding. Each sent frame
// carries its own format; the receiver reads a start bit, its own number of
// word bits and one stop bit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tolvenor/devices/event_queue.h"
#include "tolvenor/devices/serial_frame.h"

namespace tolvenor::devices {

struct SampledFrame {
    std::uint8_t byte = 0;      // the low eight bits of `word`
    Nanos start = 0;            // the falling edge taken for the start bit
    Nanos end = 0;              // start + (word bits + 2) receiver bit times
    bool framing_error = false; // stop bit read low
    bool noise = false;         // the three samples of some bit disagreed

    std::uint16_t word = 0; // the receiver's word bits, LSB first
};

struct LineReading {
    std::vector<SampledFrame> frames;
    Nanos resume = 0; // where the receiver looks for the next start bit
};

// Reads the sender's `sent` frames (in order, not overlapping; each one's
// length gives its bit time; the line is high between them) with a receiver
// bit time of `receiver_bit`, looking for start bits from `from` on. Only
// frames whose last sample falls before `until` are read; the rest wait
// for a later call from `resume`.
LineReading read_line(std::span<const SerialFrame> sent, Nanos receiver_bit, Nanos from, Nanos until,
                      unsigned receiver_word_bits = 8);

} // namespace tolvenor::devices
