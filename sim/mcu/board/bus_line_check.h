// The I2C1 lines as the line-timing checker sees them. While the peripheral
// drives the bus, the lines come from its logged conditions and bytes drawn
// as edges (devices::I2cWaveform); while the firmware drives them as GPIO
// (bus release), from the pins themselves, at the instants the port changed
// them. A target holding a line is seen on the pin either way.
//
// The peripheral model logs its conditions and bytes with their start and end
// times only; the edges inside are drawn at the standard-mode bit timing the
// peripheral has (SCL low and high each half of the logged bit time). So the
// check measures the bus clock the firmware programmed (CCR), the conditions
// the peripheral times itself from it, and the hand-made timing of a bus
// release. Every stretch is measured, conditions included.
//
// Each violation names who drew the edges that bound it: the I2C1
// peripheral (at the clock the firmware programmed), the firmware driving
// PB8/PB9 by hand, or a fault injected on the bus (a chip holding a line).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "tolvenor/devices/i2c_bus.h"
#include "tolvenor/devices/i2c_line_timing.h"
#include "tolvenor/devices/i2c_waveform.h"

namespace tolvenor::mcu {

// Who moved a line, in rising order of blame.
enum class LineDriver : std::uint8_t {
    Peripheral, // I2C1 at the clock the firmware programmed
    Chip,       // a chip sending on SDA
    Firmware,   // PB8/PB9 as GPIO outputs
    Fault,      // a line held by an injected fault
};

class BusLineCheck {
public:
    using Sink = std::function<void(const devices::I2cTimingViolation &, LineDriver cause)>;

    explicit BusLineCheck(Sink sink);

    // A condition or byte the peripheral put on the bus.
    void bus_event(const devices::BusEvent &event);
    // A pin's level changed at `time`, moved by `driver`.
    void pin(devices::I2cLine line, bool level, devices::Nanos time, LineDriver driver);

    const devices::I2cLineTiming &timing() const { return timing_; }
    // "the I2C1 peripheral", "a chip sending", "the firmware driving PB8/PB9", "an injected bus fault"
    static std::string_view describe(LineDriver driver);

private:
    void apply(const devices::I2cEdge &edge, LineDriver driver);
    void violation(const devices::I2cTimingViolation &v);

    Sink sink_;
    devices::I2cWaveform waveform_;
    devices::I2cLineTiming timing_;
    bool scl_ = true, sda_ = true;
    // Who made each line's last edge, and the edge being applied now.
    std::array<LineDriver, 2> last_driver_{LineDriver::Peripheral, LineDriver::Peripheral};
    LineDriver applying_ = LineDriver::Peripheral;
    devices::Nanos last_ = 0;
};

} // namespace tolvenor::mcu
