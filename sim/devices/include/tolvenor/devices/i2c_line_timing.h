// The I2C lines as a logic analyser sees them: SCL and SDA levels with their
// virtual times, checked against the standard-mode minimums of the I2C-bus
// standard, NXP UM10204, table 10. Every violation goes to the sink as it is
// found; the shortest value seen of each quantity is kept for a summary.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tolvenor/devices/event_queue.h"

namespace tolvenor::devices {

enum class I2cTimingRule : std::uint8_t {
    Low,        // t_LOW: SCL low
    High,       // t_HIGH: SCL high
    StartSetup, // t_SU;STA: SCL rise to a repeated START
    StartHold,  // t_HD;STA: START to the first SCL fall
    StopSetup,  // t_SU;STO: SCL rise to STOP
    BusFree,    // t_BUF: STOP to the next START
    DataSetup,  // t_SU;DAT: SDA change to SCL rise
    DataHold,   // t_HD;DAT: SCL fall to SDA change (negative: SDA moved while SCL was still high)
};
constexpr std::size_t kI2cTimingRules = 8;

struct I2cTimingViolation {
    Nanos time; // when the quantity ended
    I2cTimingRule rule;
    std::int64_t measured; // ns
    std::int64_t minimum;  // ns
    std::string text;      // "t_LOW 4200 ns < 4700 ns at 12345 ns"
};

class I2cLineTiming {
public:
    using Sink = std::function<void(const I2cTimingViolation &)>;

    explicit I2cLineTiming(Sink sink = {}) : sink_(std::move(sink)) {}

    // The levels of both lines at `t` (times never go back). Either line, or
    // both, may have changed; when both change at once SCL is taken first
    // when it falls and SDA first when SCL rises, the reading least favourable
    // to the data set-up time.
    void on_lines(Nanos t, bool scl, bool sda);

    static std::int64_t minimum(I2cTimingRule rule);
    static std::string_view name(I2cTimingRule rule);
    // The shortest value measured so far; empty when never measured.
    std::optional<std::int64_t> shortest(I2cTimingRule rule) const;
    std::size_t violations() const { return violations_; }

private:
    void scl_edge(Nanos t, bool level);
    void sda_edge(Nanos t, bool level);
    void measure(I2cTimingRule rule, Nanos t, std::int64_t value);

    Sink sink_;
    bool known_ = false;
    bool scl_ = true, sda_ = true;
    bool busy_ = false;                 // between START and STOP
    unsigned clocks_ = 0;               // SCL rises since the last START
    Nanos scl_fell_ = 0, scl_rose_ = 0; // last edges
    bool scl_fell_seen_ = false, scl_rose_seen_ = false;
    std::optional<Nanos> start_at_;   // START awaiting its first SCL fall
    std::optional<Nanos> stop_at_;    // STOP awaiting the next START
    std::optional<Nanos> data_at_;    // SDA change during this SCL low phase
    std::optional<Nanos> early_data_; // SDA change while SCL high inside a byte
    std::array<std::optional<std::int64_t>, kI2cTimingRules> shortest_{};
    std::size_t violations_ = 0;
};

} // namespace tolvenor::devices
