// A chip with a fixed clock tree for peripheral model tests: PCLK1 42 MHz,
// APB1 timer clock 84 MHz (the firmware's configuration), every clock gate
// on unless a test turns it off. Virtual time, reports and interrupt lines
// are recorded (soc_fixture.h).
#pragma once

#include <set>

#include "soc_fixture.h"

namespace tolvenor::mcu::testing {

struct FixedClocks final : ClockTree {
    std::uint64_t sysclk = 84'000'000;
    std::uint64_t pclk1 = 42'000'000;
    std::uint64_t pclk2 = 42'000'000;
    std::uint64_t apb1_timer = 84'000'000;
    std::set<ClockGate> off;

    std::uint64_t sysclk_hz() const override { return sysclk; }
    std::uint64_t hclk_hz() const override { return sysclk; }
    std::uint64_t pclk1_hz() const override { return pclk1; }
    std::uint64_t pclk2_hz() const override { return pclk2; }
    std::uint64_t apb1_timer_hz() const override { return apb1_timer; }
    bool enabled(ClockGate gate) const override { return !off.contains(gate); }
};

class FakeSocTest : public ::testing::Test {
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
