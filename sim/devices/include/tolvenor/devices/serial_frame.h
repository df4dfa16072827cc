// A byte on a serial line: one frame, from its start bit to the end of its
// stop bit. The terminal, the bench, the traces and the tests all speak of
// serial traffic in these.
#pragma once

#include <cstdint>

#include "tolvenor/devices/event_queue.h"

namespace tolvenor::devices {

struct SerialFrame {
    std::uint8_t byte = 0;
    Nanos start = 0; // start bit on the line
    Nanos end = 0;   // end of the stop bit; (end - start) / 10 is the bit time at 8N1
};

} // namespace tolvenor::devices
