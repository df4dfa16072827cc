#include "board/bus_line_check.h"

#include <algorithm>

namespace tolvenor::mcu {

namespace {

using devices::I2cLine;
using devices::I2cTimingRule;

std::size_t index(I2cLine line) { return line == I2cLine::Scl ? 0 : 1; }

// The line whose edge began the measured stretch (the edge that ends it is
// the one being applied).
I2cLine opening_line(I2cTimingRule rule) {
    switch (rule) {
    case I2cTimingRule::StartHold:
    case I2cTimingRule::BusFree:
    case I2cTimingRule::DataSetup: return I2cLine::Sda;
    default: return I2cLine::Scl;
    }
}

} // namespace

BusLineCheck::BusLineCheck(Sink sink)
    : sink_(std::move(sink)), timing_([this](const devices::I2cTimingViolation &v) { violation(v); }) {
    timing_.on_lines(0, true, true);
}

std::string_view BusLineCheck::describe(LineDriver driver) {
    switch (driver) {
    case LineDriver::Peripheral: return "the I2C1 peripheral";
    case LineDriver::Chip: return "a chip sending on SDA";
    case LineDriver::Firmware: return "the firmware driving PB8/PB9";
    case LineDriver::Fault: return "an injected bus fault";
    }
    return "";
}

void BusLineCheck::bus_event(const devices::BusEvent &event) {
    // Drawn edges of one event are not always in time order; events follow
    // each other on the wire.
    auto edges = waveform_.edges(event);
    if (!std::ranges::is_sorted(edges, {}, &devices::I2cEdge::time)) {
        std::ranges::stable_sort(edges, {}, &devices::I2cEdge::time);
    }
    for (const auto &e : edges) {
        apply(e, LineDriver::Peripheral);
    }
}

void BusLineCheck::pin(I2cLine line, bool level, devices::Nanos time, LineDriver driver) {
    apply({time, line, level}, driver);
}

void BusLineCheck::apply(const devices::I2cEdge &edge, LineDriver driver) {
    bool &line = edge.line == I2cLine::Scl ? scl_ : sda_;
    if (line == edge.level) {
        return;
    }
    line = edge.level;
    last_ = std::max(last_, edge.time); // the checker's time never goes back
    applying_ = driver;
    timing_.on_lines(last_, scl_, sda_);
    last_driver_[index(edge.line)] = driver;
}

void BusLineCheck::violation(const devices::I2cTimingViolation &v) {
    if (sink_) {
        sink_(v, std::max(applying_, last_driver_[index(opening_line(v.rule))]));
    }
}

} // namespace tolvenor::mcu
