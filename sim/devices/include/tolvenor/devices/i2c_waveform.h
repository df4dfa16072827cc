// The SCL and SDA edges that the bus's conditions and bytes stand for, as a
// logic analyser would show them. The bus log gives each condition or byte
// only its start and end time; the edges inside follow the bit timing of a
// standard-mode master (RM0390 24.3.3: SCL low and high one half period each,
// SDA changing in the low half), spread evenly over the logged span. Both the
// trace file and the line-timing checker draw from here.
#pragma once

#include <cstdint>
#include <vector>

#include "tolvenor/devices/event_queue.h"
#include "tolvenor/devices/i2c_bus.h"

namespace tolvenor::devices {

enum class I2cLine : std::uint8_t { Scl, Sda };

struct I2cEdge {
    Nanos time;
    I2cLine line;
    bool level; // a repeat of the line's present level is no edge at all
};

class I2cWaveform {
public:
    // The edges of `event`, in the order drawn (not always in time order:
    // a START drawn after a STOP is held off to keep the bus free in between).
    std::vector<I2cEdge> edges(const BusEvent &event);

private:
    Nanos bus_free_ = 0; // end of the last STOP
};

} // namespace tolvenor::devices
