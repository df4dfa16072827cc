// The SCL and SDA edges that the bus's conditions and bytes stand for, as a
// logic analyser would show them. The bus log gives each condition or byte
// only its start and end time; the edges inside follow the bit timing of a
// standard-mode master (RM0390 24.3.3: SCL low and high one half period each,
// SDA changing in the low half), spread evenly over the logged span. Both the
// trace file and the line-timing checker draw from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tolvenor/devices/event_queue.h"
#include "tolvenor/devices/i2c_bus.h"

namespace tolvenor::devices {

enum class I2cLine : std::uint8_t { Scl, Sda };

struct I2cEdge {
    Nanos time;
    I2cLine line;
    bool level; // a repeat of the line's present level is no edge at all
};

// The edges of one condition or byte: at most a byte's nine bits of three
// edges and the last SCL fall. Held in place: drawn for every bus event.
class I2cEdges {
public:
    static constexpr std::size_t kMax = 9 * 3 + 1;

    void push_back(const I2cEdge &e) { items_[size_++] = e; }
    I2cEdge *begin() { return items_.data(); }
    I2cEdge *end() { return items_.data() + size_; }
    const I2cEdge *begin() const { return items_.data(); }
    const I2cEdge *end() const { return items_.data() + size_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const I2cEdge &back() const { return items_[size_ - 1]; }
    const I2cEdge &operator[](std::size_t i) const { return items_[i]; }

private:
    std::array<I2cEdge, kMax> items_;
    std::size_t size_ = 0;
};

class I2cWaveform {
public:
    // The edges of `event`, in the order drawn (not always in time order:
    // a START drawn after a STOP is held off to keep the bus free in between).
    I2cEdges edges(const BusEvent &event);

private:
    Nanos bus_free_ = 0; // end of the last STOP
};

} // namespace tolvenor::devices
