#include "bus_line_check.h"

#include <algorithm>

namespace tolvenor::mcu {

BusLineCheck::BusLineCheck(devices::I2cLineTiming::Sink sink) : timing_(std::move(sink)) {
    timing_.on_lines(0, true, true);
}

void BusLineCheck::bus_event(const devices::BusEvent &event) {
    // Drawn edges of one event are not always in time order; events follow
    // each other on the wire.
    using devices::BusEventKind;
    auto edges = waveform_.edges(event);
    if (!std::ranges::is_sorted(edges, {}, &devices::I2cEdge::time))
        std::ranges::stable_sort(edges, {}, &devices::I2cEdge::time);
    const bool held_start = event.kind == BusEventKind::Start &&
                            event.start < stop_end_ + devices::I2cLineTiming::minimum(devices::I2cTimingRule::BusFree);
    if ((held_start || event.kind == BusEventKind::RepeatedStart) && !edges.empty())
        timing_.leave_unmeasured_until(edges.back().time);
    if (event.kind == BusEventKind::Stop) stop_end_ = event.end;
    for (const auto &e : edges) apply(e);
}

void BusLineCheck::pin(devices::I2cLine line, bool level, devices::Nanos time) { apply({time, line, level}); }

void BusLineCheck::apply(const devices::I2cEdge &edge) {
    bool &line = edge.line == devices::I2cLine::Scl ? scl_ : sda_;
    if (line == edge.level) return;
    line = edge.level;
    last_ = std::max(last_, edge.time); // the checker's time never goes back
    timing_.on_lines(last_, scl_, sda_);
}

} // namespace tolvenor::mcu
