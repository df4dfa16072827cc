// A chip with a fixed clock tree for peripheral model tests (the firmware's
// configuration, tolvenor/testing/fixed_clocks.h). Virtual time, reports and interrupt lines
// are recorded (soc_test.h).
#pragma once

#include "soc_test.h"
#include "tolvenor/testing/fixed_clocks.h"

namespace tolvenor::mcu::testing {

using test_support::FixedClocks;

class FixedClockSocTest : public ::testing::Test {
public: // tables of cases reach the fixture through lambdas
    EventQueue events;
    RecordingReporter reporter;
    RecordingIrqs irqs;
    FixedClocks clocks;
    Soc soc{events, reporter, clocks, irqs};

    // Every test ends with no report unless it expects some.
    void expect_no_reports() { EXPECT_TRUE(reporter.entries.empty()) << reporter.all(); }
};

} // namespace tolvenor::mcu::testing
