// A bare chip for model tests: virtual time, a recording reporter, recorded
// interrupt lines and the RCC as the clock tree.
#pragma once

#include <gtest/gtest.h>

#include "tolvenor/mcu/peripheral.h"
#include "tolvenor/mcu/rcc.h"
#include "tolvenor/testing/recording_reporter.h"

namespace tolvenor::mcu::testing {

using test_support::RecordingIrqs;
using test_support::RecordingReporter;

class SocTest : public ::testing::Test {
protected:
    EventQueue events;
    RecordingReporter reporter;
    RecordingIrqs irqs;
    Rcc rcc{events, reporter};
    Soc soc{events, reporter, rcc, irqs};

    // Sets bits in an RCC enable register the way the clock-enable code does.
    void enable(std::uint32_t enr_offset, std::uint32_t bits) { rcc.write(enr_offset, rcc.peek(enr_offset) | bits, 4); }
};

} // namespace tolvenor::mcu::testing
