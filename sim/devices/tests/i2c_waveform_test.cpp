// Bus events drawn as edges and measured by the line-timing checker: the
// measured times follow the logged spans, so a master clocking too fast is
// caught.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tolvenor/devices/i2c_line_timing.h"
#include "tolvenor/devices/i2c_waveform.h"

namespace tolvenor::devices {
namespace {

struct Measured {
    std::vector<I2cTimingViolation> violations;
    I2cLineTiming checker{[this](const I2cTimingViolation &v) { violations.push_back(v); }};
    I2cWaveform waveform;
    bool scl = true, sda = true;

    Measured() { checker.on_lines(0, true, true); }
    void feed(const BusEvent &e) {
        auto edges = waveform.edges(e);
        std::ranges::stable_sort(edges, {}, &I2cEdge::time);
        for (const I2cEdge &x : edges) {
            (x.line == I2cLine::Scl ? scl : sda) = x.level;
            checker.on_lines(x.time, scl, sda);
        }
    }
    // START, address byte, data byte, STOP, each byte `bit` ns a bit; then a
    // second START logged `gap` ns after the STOP (its bus-free and hold
    // times left unmeasured when `excused`).
    void transfer(Nanos bit, Nanos gap, bool excused = false) {
        Nanos t = 10'000;
        feed({BusEventKind::Start, 0, false, t, t + bit / 2});
        t += bit / 2;
        feed({BusEventKind::Address, 0xA4, true, t, t + 9 * bit});
        t += 9 * bit;
        feed({BusEventKind::Write, 0x5A, true, t, t + 9 * bit});
        t += 9 * bit;
        feed({BusEventKind::Stop, 0, false, t, t + bit});
        t += bit + gap;
        if (excused) checker.leave_unmeasured_until(t + bit / 2);
        feed({BusEventKind::Start, 0, false, t, t + bit / 2});
    }
};

TEST(I2cWaveform, StandardModeBytesMeasureHalfABitLowAndHigh) {
    Measured m;
    m.transfer(10'000, 6'000);
    EXPECT_TRUE(m.violations.empty()) << m.violations.front().text;
    EXPECT_EQ(m.checker.shortest(I2cTimingRule::Low), 5'000);
    EXPECT_EQ(m.checker.shortest(I2cTimingRule::High), 5'000);
    EXPECT_EQ(m.checker.shortest(I2cTimingRule::BusFree), 6'000);
}

// A START logged at the very end of a STOP is drawn 2 us after it: a time the
// drawing makes up, which the caller may leave unmeasured.
TEST(I2cWaveform, AStartLoggedAtTheStopsEndIsMeasuredOnlyWhenAsked) {
    Measured blamed;
    blamed.transfer(10'000, 0);
    ASSERT_FALSE(blamed.violations.empty());
    EXPECT_EQ(blamed.violations.front().rule, I2cTimingRule::BusFree);

    Measured excused;
    excused.transfer(10'000, 0, true);
    EXPECT_TRUE(excused.violations.empty()) << excused.violations.front().text;
    EXPECT_FALSE(excused.checker.shortest(I2cTimingRule::BusFree));
    EXPECT_EQ(excused.checker.shortest(I2cTimingRule::StartHold), 5'000) << "the first START is measured";
}

TEST(I2cWaveform, AMasterClockingAt200KilohertzBreaksTheLowAndHighTimes) {
    Measured m;
    m.transfer(5'000, 10'000);
    const auto broke = [&m](I2cTimingRule rule) {
        return std::ranges::any_of(m.violations, [rule](const I2cTimingViolation &v) { return v.rule == rule; });
    };
    EXPECT_TRUE(broke(I2cTimingRule::Low));
    EXPECT_TRUE(broke(I2cTimingRule::High));
    EXPECT_EQ(m.checker.shortest(I2cTimingRule::Low), 2'500);
}

} // namespace
} // namespace tolvenor::devices
