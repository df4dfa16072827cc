// A byte on a serial line: one frame, from its start bit to the end of its
// stop bits. The terminal, the bench, the traces and the tests all speak of
// serial traffic in these.
#pragma once

#include <cstdint>

#include "tolvenor/devices/event_queue.h"

namespace tolvenor::devices {

// What follows the start bit: `word_bits` bits (data, and parity when the
// sender adds one) LSB first, then stop bits in halves. 8N1 by default.
struct SerialFormat {
    std::uint8_t word_bits = 8;
    std::uint8_t stop_halves = 2; // 1, 2, 3 or 4: 0.5, 1, 1.5 or 2 stop bits
    bool operator==(const SerialFormat &) const = default;
};

struct SerialFrame {
    std::uint8_t byte = 0; // the data as the sender meant it
    Nanos start = 0;       // start bit on the line
    Nanos end = 0;         // end of the stop bits
    // The bits on the line when they are not just `byte` at 8N1 (another
    // word length, a parity bit); `format` says how many.
    std::uint16_t word = 0;
    SerialFormat format{};
    bool plain = true; // 8N1 carrying `byte`: `word` is unused

    std::uint16_t line_word() const { return plain ? byte : word; }
    // Start bit, word and stop bits, in half bits.
    unsigned halves() const { return 2u + 2u * format.word_bits + format.stop_halves; }
};

} // namespace tolvenor::devices
