// Whether the processor is stuck: spinning for long in one of the code ranges
// where spinning means it is (a wait that never ends), or locked up by a
// fault in a handler that cannot be pre-empted. Owns the ranges, the range
// the processor was last seen in, since when, and the verdict.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tolvenor/mcu/machine_types.h"
#include "tolvenor/mcu/peripheral.h"

namespace tolvenor::mcu {

class StuckWatch {
public:
    // A processor found in a stuck range for this long is reported stuck.
    static constexpr Nanos kStuckAfter = 1'000'000;

    void set_ranges(std::vector<CodeRange> ranges) { ranges_ = std::move(ranges); }
    // The processor is at `pc` at time `now`.
    void check(std::uint32_t pc, Nanos now);
    void lock_up();
    bool locked_up() const { return locked_up_; }
    bool stuck() const { return verdict_.has_value(); }
    const std::optional<std::string> &verdict() const { return verdict_; }
    void reset();

private:
    std::vector<CodeRange> ranges_;
    const CodeRange *candidate_ = nullptr;
    Nanos since_ = 0;
    bool locked_up_ = false;
    std::optional<std::string> verdict_;
};

} // namespace tolvenor::mcu
