#include "tolvenor/devices/i2c_line_timing.h"

namespace tolvenor::devices {

namespace {

struct RuleInfo {
    std::string_view name;
    std::int64_t minimum; // ns, standard mode
};

constexpr std::array<RuleInfo, kI2cTimingRules> kRules{{
    {"t_LOW", 4700},
    {"t_HIGH", 4000},
    {"t_SU;STA", 4700},
    {"t_HD;STA", 4000},
    {"t_SU;STO", 4000},
    {"t_BUF", 4700},
    {"t_SU;DAT", 250},
    {"t_HD;DAT", 0},
}};

const RuleInfo &info(I2cTimingRule rule) { return kRules[static_cast<std::size_t>(rule)]; }

std::int64_t span(Nanos from, Nanos to) { return static_cast<std::int64_t>(to) - static_cast<std::int64_t>(from); }

} // namespace

std::int64_t I2cLineTiming::minimum(I2cTimingRule rule) { return info(rule).minimum; }
std::string_view I2cLineTiming::name(I2cTimingRule rule) { return info(rule).name; }

std::optional<std::int64_t> I2cLineTiming::shortest(I2cTimingRule rule) const {
    return shortest_[static_cast<std::size_t>(rule)];
}

void I2cLineTiming::on_lines(Nanos t, bool scl, bool sda) {
    if (!known_) {
        known_ = true;
        scl_ = scl;
        sda_ = sda;
        scl_fell_ = scl_rose_ = t;
        return;
    }
    const bool scl_changed = scl != scl_, sda_changed = sda != sda_;
    if (scl_changed && !scl) {
        scl_edge(t, scl);
    }
    if (sda_changed) {
        sda_edge(t, sda);
    }
    if (scl_changed && scl) {
        scl_edge(t, scl);
    }
}

void I2cLineTiming::measure(I2cTimingRule rule, Nanos t, std::int64_t value) {
    auto &low = shortest_[static_cast<std::size_t>(rule)];
    if (!low || value < *low) {
        low = value;
    }
    const RuleInfo &r = info(rule);
    if (value >= r.minimum) {
        return;
    }
    ++violations_;
    if (sink_) {
        sink_({t, rule, value, r.minimum,
               std::string(r.name) + " " + std::to_string(value) + " ns < " + std::to_string(r.minimum) + " ns at " +
                   std::to_string(t) + " ns"});
    }
}

void I2cLineTiming::scl_edge(Nanos t, bool level) {
    scl_ = level;
    if (!level) {
        // The level found at the start is no clock phase: SCL pulled low
        // then (a chip holding it from power-up) has no high time.
        if (scl_rose_seen_) {
            measure(I2cTimingRule::High, t, span(scl_rose_, t));
        }
        if (start_at_) {
            measure(I2cTimingRule::StartHold, t, span(*start_at_, t));
        }
        if (early_data_) {
            measure(I2cTimingRule::DataHold, t, span(t, *early_data_));
        }
        start_at_.reset();
        early_data_.reset();
        data_at_.reset();
        scl_fell_ = t;
        scl_fell_seen_ = true;
        return;
    }
    if (scl_fell_seen_) {
        measure(I2cTimingRule::Low, t, span(scl_fell_, t));
    }
    if (data_at_) {
        measure(I2cTimingRule::DataSetup, t, span(*data_at_, t));
    }
    scl_rose_ = t;
    scl_rose_seen_ = true;
    if (busy_) {
        ++clocks_;
    }
}

void I2cLineTiming::sda_edge(Nanos t, bool level) {
    sda_ = level;
    if (!scl_) {
        // Data: the first change after the fall gives the hold time, the last
        // one before the rise the set-up time.
        if (busy_ && !data_at_) {
            measure(I2cTimingRule::DataHold, t, span(scl_fell_, t));
        }
        data_at_ = t;
        return;
    }
    // SCL high. Inside a byte (any clock but the first of a new one) this is
    // data moving before SCL fell: a negative hold time, measured at the fall.
    if (busy_ && clocks_ % 9 != 1) {
        if (!early_data_) {
            early_data_ = t;
        }
        return;
    }
    if (!level) { // START or repeated START
        if (busy_) {
            measure(I2cTimingRule::StartSetup, t, span(scl_rose_, t));
        } else if (stop_at_) {
            measure(I2cTimingRule::BusFree, t, span(*stop_at_, t));
        }
        busy_ = true;
        clocks_ = 0;
        start_at_ = t;
        stop_at_.reset();
    } else if (busy_) { // STOP
        measure(I2cTimingRule::StopSetup, t, span(scl_rose_, t));
        busy_ = false;
        stop_at_ = t;
    }
}

} // namespace tolvenor::devices
