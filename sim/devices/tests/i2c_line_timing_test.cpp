// The line timing checker on hand-built waveforms: a clean 100 kHz transfer,
// then each standard-mode minimum broken once.
#include <vector>

#include <gtest/gtest.h>

#include "tolvenor/devices/i2c_line_timing.h"

namespace tolvenor::devices {
namespace {

using Rule = I2cTimingRule;

// Timing of a generated transfer, ns. The defaults are a clean 100 kHz bus:
// 5 us low and high, SDA moving 1.25 us into the low phase.
struct Shape {
    Nanos low = 5'000, high = 5'000;
    Nanos data_delay = 1'250; // SCL fall to SDA change
    Nanos su_sta = 5'000, hd_sta = 5'000, su_sto = 5'000, buf = 10'000;
    Nanos early = 0; // > 0: bit 3 of the first byte moves this long before SCL falls
};

// START, 0xA5 acknowledged, repeated START, 0xA5 acknowledged, STOP, bus
// free, START, STOP: every quantity the checker measures appears.
class Wave {
public:
    explicit Wave(const Shape &s) : s_(s) {}

    std::vector<I2cTimingViolation> run() {
        std::vector<I2cTimingViolation> found;
        I2cLineTiming checker([&](const I2cTimingViolation &v) { found.push_back(v); });
        checker.on_lines(0, true, true);
        t_ = 20'000;
        start();
        byte(0xA5, true);
        repeated_start();
        byte(0xA5, false);
        stop();
        t_ += s_.buf;
        start();
        stop();
        for (const auto &[t, scl, sda] : edges_) {
            checker.on_lines(t, scl, sda);
        }
        shortest_ = checker.shortest(Rule::Low);
        return found;
    }
    std::optional<std::int64_t> shortest_low() const { return shortest_; }

private:
    struct Edge {
        Nanos t;
        bool scl, sda;
    };
    void at(Nanos t, bool scl, bool sda) {
        scl_ = scl;
        sda_ = sda;
        edges_.push_back({t, scl, sda});
    }
    void start() { // SCL high: SDA falls, then SCL falls
        at(t_, true, false);
        t_ += s_.hd_sta;
        at(t_, false, false);
    }
    void byte(std::uint8_t b, bool early_bit) {
        for (int i = 0; i < 9; ++i) {
            const bool bit = i < 8 ? ((b >> (7 - i)) & 1) != 0 : false; // ACK low
            if (early_bit && i == 3 && s_.early > 0) {
                // This bit's level goes out while SCL is still high on the previous bit.
                at(t_ - s_.early, true, bit);
                at(t_, false, bit);
            } else {
                at(t_ + s_.data_delay, false, bit);
            }
            at(t_ + s_.low, true, bit);
            t_ += s_.low + s_.high;
            if (!(early_bit && i + 1 == 3 && s_.early > 0)) {
                at(t_, false, bit); // else the next bit drops SCL
            }
        }
    }
    void repeated_start() { // release SDA, SCL rises, SDA falls, SCL falls
        at(t_ + s_.data_delay, false, true);
        t_ += s_.low;
        at(t_, true, true);
        t_ += s_.su_sta;
        start();
    }
    void stop() { // SDA low, SCL rises, SDA rises
        if (sda_) {
            at(t_ + s_.data_delay, false, false);
        }
        t_ += s_.low;
        at(t_, true, false);
        t_ += s_.su_sto;
        at(t_, true, true);
    }

    Shape s_;
    Nanos t_ = 0;
    bool scl_ = true, sda_ = true;
    std::vector<Edge> edges_;
    std::optional<std::int64_t> shortest_;
};

TEST(I2cLineTiming, CleanHundredKilohertzTransferIsHonouredAndItsMinimumsRecorded) {
    Wave wave{Shape{}};
    EXPECT_TRUE(wave.run().empty());
    EXPECT_EQ(wave.shortest_low(), 5'000);
}

struct Row {
    const char *what;
    Shape shape;
    Rule rule;
    std::int64_t measured;
};

class Violation : public ::testing::TestWithParam<Row> {};

TEST_P(Violation, IsReportedOnceWithItsRuleTimeAndMeasuredValue) {
    const Row &row = GetParam();
    const auto found = Wave(row.shape).run();
    ASSERT_FALSE(found.empty()) << row.what;
    for (const auto &v : found) {
        EXPECT_EQ(v.rule, row.rule) << v.text;
    }
    EXPECT_EQ(found.front().measured, row.measured) << found.front().text;
    EXPECT_EQ(found.front().minimum, I2cLineTiming::minimum(row.rule));
    EXPECT_NE(found.front().text.find(std::string(I2cLineTiming::name(row.rule))), std::string::npos);
    EXPECT_NE(found.front().text.find(std::to_string(found.front().time) + " ns"), std::string::npos);
}

Shape with(Nanos Shape::*field, Nanos value) {
    Shape s;
    s.*field = value;
    return s;
}

// Low and high are shortened together with what they contain, so that only
// the quantity under test breaks its rule.
Shape short_low() {
    Shape s;
    s.low = 4'000;
    s.data_delay = 1'000;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    StandardMode, Violation,
    ::testing::Values(Row{"SCL low 4.0 us", short_low(), Rule::Low, 4'000},
                      Row{"SCL high 3.5 us", with(&Shape::high, 3'500), Rule::High, 3'500},
                      Row{"repeated START 3 us after SCL rose", with(&Shape::su_sta, 3'000), Rule::StartSetup, 3'000},
                      Row{"START held 3 us", with(&Shape::hd_sta, 3'000), Rule::StartHold, 3'000},
                      Row{"STOP 3 us after SCL rose", with(&Shape::su_sto, 3'000), Rule::StopSetup, 3'000},
                      Row{"bus free 2 us", with(&Shape::buf, 2'000), Rule::BusFree, 2'000},
                      Row{"data 100 ns before SCL rises", with(&Shape::data_delay, 4'900), Rule::DataSetup, 100},
                      Row{"data 50 ns before SCL falls", with(&Shape::early, 50), Rule::DataHold, -50}));

TEST(I2cLineTiming, ShortestValuesAreKeptWithoutASink) {
    I2cLineTiming checker;
    checker.on_lines(0, true, true);
    checker.on_lines(10'000, true, false); // START
    checker.on_lines(14'000, false, false);
    checker.on_lines(19'000, true, false);
    checker.on_lines(23'000, true, true); // STOP
    EXPECT_EQ(checker.shortest(Rule::StartHold), 4'000);
    EXPECT_EQ(checker.shortest(Rule::Low), 5'000);
    EXPECT_EQ(checker.shortest(Rule::StopSetup), 4'000);
    EXPECT_FALSE(checker.shortest(Rule::BusFree));
    EXPECT_EQ(checker.violations(), 0u);
}

// A line pulled low at the instant the check begins (a chip holding SCL
// from power-up) has no high phase to measure; once released and pulled low
// again, its phases are.
TEST(I2cLineTiming, TheLevelFoundAtTheStartIsNoClockPhase) {
    I2cLineTiming checker;
    checker.on_lines(1'100'000'000, true, true);
    checker.on_lines(1'100'000'000, false, true);
    EXPECT_EQ(checker.violations(), 0u);
    EXPECT_FALSE(checker.shortest(Rule::High));
    checker.on_lines(1'100'003'000, true, true);
    checker.on_lines(1'100'005'000, false, true);
    EXPECT_EQ(checker.shortest(Rule::Low), 3'000);
    EXPECT_EQ(checker.shortest(Rule::High), 2'000);
    EXPECT_EQ(checker.violations(), 2u);
}

} // namespace
} // namespace tolvenor::devices
