// Bus events drawn as edges and measured by the line-timing checker: the
// measured times follow the logged spans, so a master clocking too fast is
// caught.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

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
    // second START logged `gap` ns after the STOP.
    void transfer(Nanos bit, Nanos gap) {
        Nanos t = 10'000;
        feed({BusEventKind::Start, 0, false, t, t + bit / 2});
        t += bit / 2;
        feed({BusEventKind::Address, 0xA4, true, t, t + 9 * bit});
        t += 9 * bit;
        feed({BusEventKind::Write, 0x5A, true, t, t + 9 * bit});
        t += 9 * bit;
        feed({BusEventKind::Stop, 0, false, t, t + bit});
        t += bit + gap;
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

// A START logged at the very end of a STOP is drawn 2 us after it (its hold
// squeezed to 3 us), and those times are measured like any other.
TEST(I2cWaveform, AStartLoggedAtTheStopsEndBreaksTheBusFreeTime) {
    Measured m;
    m.transfer(10'000, 0);
    ASSERT_EQ(m.violations.size(), 2u);
    EXPECT_EQ(m.violations[0].rule, I2cTimingRule::BusFree);
    EXPECT_EQ(m.violations[0].measured, 2'000);
    EXPECT_EQ(m.violations[1].rule, I2cTimingRule::StartHold);
    EXPECT_EQ(m.violations[1].measured, 3'000);
}

// A repeated START after a byte: the peripheral takes T_low + 2 T_high
// (15 us at 100 kHz); one bit time, as the model once did, leaves set-up,
// hold and the SCL low before it a third of 10 us each.
TEST(I2cWaveform, RepeatedStartMeetsItsSetUpAndHoldOnlyAtThePeripheralsLength) {
    for (const Nanos length : {15'000, 10'000}) {
        Measured m;
        Nanos t = 10'000;
        m.feed({BusEventKind::Start, 0, false, t, t + 5'000});
        t += 5'000;
        m.feed({BusEventKind::Address, 0xA4, true, t, t + 90'000});
        t += 90'000;
        m.feed({BusEventKind::RepeatedStart, 0, false, t, t + length});
        t += length;
        m.feed({BusEventKind::Address, 0xA5, true, t, t + 90'000});
        const bool full = length == 15'000;
        EXPECT_EQ(m.violations.empty(), full) << length;
        EXPECT_EQ(m.checker.shortest(I2cTimingRule::StartSetup), full ? 5'000 : 3'333) << length;
        EXPECT_EQ(m.checker.shortest(I2cTimingRule::StartHold), full ? 5'000 : 3'334) << length;
    }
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
