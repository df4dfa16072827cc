// The I2C1 lines as the line-timing checker sees them. While the peripheral
// drives the bus, the lines come from its logged conditions and bytes drawn
// as edges (devices::I2cWaveform); while the firmware drives them as GPIO
// (bus release), from the pins themselves, at the instants the port changed
// them. A target holding SDA is seen on the pin either way.
//
// The peripheral model logs its conditions and bytes with their start and end
// times only; the edges inside are drawn at the standard-mode bit timing the
// peripheral has (SCL low and high each half of the logged bit time). So the
// check measures the bus clock the firmware programmed (CCR) and the hand-made
// timing of a bus release, not the peripheral's internal edge placement.
// Two conditions are shorter in the peripheral model than on the chip, which
// times them itself whatever the firmware does (datasheet, I2C
// characteristics): a START asked for during a STOP begins right at the
// STOP's end (no bus-free time), and a repeated START lasts one bit time
// (SCL low, set-up and hold need about one and a half). Their drawn edges
// are left unmeasured rather than blamed on the firmware.
#pragma once

#include <cstdint>

#include "tolvenor/devices/i2c_bus.h"
#include "tolvenor/devices/i2c_line_timing.h"
#include "tolvenor/devices/i2c_waveform.h"

namespace tolvenor::mcu {

class BusLineCheck {
public:
    explicit BusLineCheck(devices::I2cLineTiming::Sink sink);

    // A condition or byte the peripheral put on the bus.
    void bus_event(const devices::BusEvent &event);
    // A pin's level changed at `time`.
    void pin(devices::I2cLine line, bool level, devices::Nanos time);

    const devices::I2cLineTiming &timing() const { return timing_; }

private:
    void apply(const devices::I2cEdge &edge);

    devices::I2cWaveform waveform_;
    devices::I2cLineTiming timing_;
    bool scl_ = true, sda_ = true;
    devices::Nanos stop_end_ = 0; // end of the peripheral's last STOP
    devices::Nanos last_ = 0;
};

} // namespace tolvenor::mcu
