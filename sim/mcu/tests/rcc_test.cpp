#include <gtest/gtest.h>

#include "soc_test.h"
#include "tolvenor/mcu/rcc.h"

namespace tolvenor::mcu::testing {
namespace {

constexpr std::uint32_t CR = 0x00, PLLCFGR = 0x04, CFGR = 0x08, AHB1ENR = 0x30, APB1ENR = 0x40, APB2ENR = 0x44;
constexpr std::uint32_t HSEON = 1u << 16, HSERDY = 1u << 17, PLLON = 1u << 24, PLLRDY = 1u << 25;
// The bench firmware's PLL: HSE source, M = 4, N = 84, P = 2 (field 0), Q = 2, R = 2.
constexpr std::uint32_t kPll84 = (2u << 28) | (2u << 24) | (1u << 22) | (0u << 16) | (84u << 6) | 4u;
constexpr std::uint32_t SW_PLL = 2, SWS_MASK = 0xC, PPRE1_DIV2 = 4u << 10, PPRE2_DIV2 = 4u << 13,
                        PPRE1_DIV16 = 7u << 10, PPRE2_DIV16 = 7u << 13;

using RccTest = SocTest;

// Counts the clock tree's notices.
struct Changes {
    explicit Changes(const ClockTree &tree) : watch(tree.on_change([this] { ++count; })) {}
    int count = 0;
    devices::Subscription watch;
};

TEST_F(RccTest, ResetStateRunsOnTheInternalOscillator) {
    EXPECT_EQ(rcc.sysclk_hz(), 16'000'000u);
    EXPECT_EQ(rcc.hclk_hz(), 16'000'000u);
    EXPECT_EQ(rcc.pclk1_hz(), 16'000'000u);
    EXPECT_EQ(rcc.apb1_timer_hz(), 16'000'000u);
    EXPECT_EQ(rcc.peek(CR) & 0x3u, 0x3u); // HSION, HSIRDY
    EXPECT_EQ(rcc.peek(PLLCFGR), 0x24003010u);
}

// The clock set-up of the bench firmware, in its order, reaching 84/42/42 MHz
// with timers at 84 MHz and no report (oscillator mode, on a crystal).
TEST_F(RccTest, BringUpSequenceGivesTheBenchClockTree) {
    rcc.set_hse_source(HseSource::Crystal);
    Changes changes(rcc);

    rcc.write(CR, rcc.peek(CR) | HSEON, 4);
    events.advance_by(Rcc::kHseStartup - 1);
    EXPECT_EQ(rcc.read(CR, 4) & HSERDY, 0u);
    events.advance_by(1);
    EXPECT_NE(rcc.read(CR, 4) & HSERDY, 0u);

    rcc.write(CR, rcc.peek(CR) & ~PLLON, 4);
    rcc.write(PLLCFGR, kPll84, 4);
    rcc.write(CR, rcc.peek(CR) | PLLON, 4);
    EXPECT_EQ(rcc.read(CR, 4) & PLLRDY, 0u);
    events.advance_by(Rcc::kPllLock);
    EXPECT_NE(rcc.read(CR, 4) & PLLRDY, 0u);

    rcc.write(CFGR, rcc.peek(CFGR) | PPRE1_DIV16, 4);
    rcc.write(CFGR, rcc.peek(CFGR) | PPRE2_DIV16, 4);
    rcc.write(CFGR, (rcc.peek(CFGR) & ~0xF0u), 4); // HPRE /1
    rcc.write(CFGR, (rcc.peek(CFGR) & ~0x3u) | SW_PLL, 4);
    EXPECT_EQ(rcc.read(CFGR, 4) & SWS_MASK, SW_PLL << 2);
    EXPECT_EQ(rcc.sysclk_hz(), 84'000'000u);
    EXPECT_EQ(rcc.pclk1_hz(), 84'000'000u / 16);
    rcc.write(CFGR, (rcc.peek(CFGR) & ~(7u << 10)) | PPRE1_DIV2, 4);
    rcc.write(CFGR, (rcc.peek(CFGR) & ~(7u << 13)) | PPRE2_DIV2, 4);

    EXPECT_EQ(rcc.sysclk_hz(), 84'000'000u);
    EXPECT_EQ(rcc.hclk_hz(), 84'000'000u);
    EXPECT_EQ(rcc.pclk1_hz(), 42'000'000u);
    EXPECT_EQ(rcc.pclk2_hz(), 42'000'000u);
    EXPECT_EQ(rcc.apb1_timer_hz(), 84'000'000u);
    EXPECT_GE(changes.count, 3);
    EXPECT_TRUE(reporter.entries.empty()) << reporter.all();
}

// Whether the HSE starts depends on HSEBYP and on what drives OSC_IN.
TEST_F(RccTest, HseStartsOnlyWhenItsModeSuitsTheBoard) {
    constexpr std::uint32_t HSEBYP = 1u << 18;
    struct Case {
        HseSource source;
        bool bypass;
        bool starts;
        bool advisory;
    };
    for (const Case c :
         {Case{HseSource::ExternalClock, true, true, false}, Case{HseSource::ExternalClock, false, true, true},
          Case{HseSource::Crystal, false, true, false}, Case{HseSource::Crystal, true, false, false},
          Case{HseSource::None, true, false, false}, Case{HseSource::None, false, false, false}}) {
        SCOPED_TRACE(::testing::Message() << "source " << static_cast<int>(c.source) << " bypass " << c.bypass);
        rcc.reset();
        reporter.entries.clear();
        rcc.set_hse_source(c.source);
        if (c.bypass) {
            rcc.write(CR, rcc.peek(CR) | HSEBYP, 4);
        }
        rcc.write(CR, rcc.peek(CR) | HSEON, 4);
        events.advance_by(Rcc::kHseStartup);
        EXPECT_EQ((rcc.read(CR, 4) & HSERDY) != 0, c.starts);
        EXPECT_EQ(reporter.has(ReportKind::OutsideConditions, "oscillator mode"), c.advisory) << reporter.all();
        EXPECT_FALSE(reporter.has(ReportKind::NotHonoured, "")) << reporter.all();
    }
}

TEST_F(RccTest, HsebypIsRefusedWhileTheHseIsOn) {
    constexpr std::uint32_t HSEBYP = 1u << 18;
    rcc.write(CR, rcc.peek(CR) | HSEON, 4);
    rcc.write(CR, rcc.peek(CR) | HSEBYP, 4);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "HSEBYP changed while HSEON is set")) << reporter.all();
    EXPECT_EQ(rcc.peek(CR) & HSEBYP, 0u);
    rcc.write(CR, rcc.peek(CR) & ~HSEON, 4);
    rcc.write(CR, rcc.peek(CR) | HSEBYP, 4); // allowed once the HSE is off
    EXPECT_NE(rcc.peek(CR) & HSEBYP, 0u);
}

TEST_F(RccTest, AbsentExternalClockNeverBecomesReadyAndTheSwitchIsRefused) {
    rcc.set_hse_source(HseSource::None);
    rcc.write(CR, rcc.peek(CR) | HSEON, 4);
    events.advance_by(1'000'000'000);
    EXPECT_EQ(rcc.read(CR, 4) & HSERDY, 0u);

    // A PLL fed by the missing HSE never locks either.
    rcc.write(PLLCFGR, kPll84, 4);
    rcc.write(CR, rcc.peek(CR) | PLLON, 4);
    events.advance_by(1'000'000'000);
    EXPECT_EQ(rcc.read(CR, 4) & PLLRDY, 0u);

    rcc.write(CFGR, SW_PLL, 4);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "not ready")) << reporter.all();
    EXPECT_EQ(rcc.read(CFGR, 4) & SWS_MASK, 0u);
    EXPECT_EQ(rcc.sysclk_hz(), 16'000'000u);
}

TEST_F(RccTest, SwitchStatusFollowsTheSelectionOnlyOnceTheSourceIsReady) {
    rcc.write(CR, rcc.peek(CR) | HSEON, 4);
    rcc.write(CFGR, 1, 4); // HSE, still starting
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "RCC.CFGR.SW selects HSE"));
    EXPECT_EQ(rcc.read(CFGR, 4) & SWS_MASK, 0u);
    EXPECT_EQ(rcc.sysclk_hz(), 16'000'000u);
    events.advance_by(Rcc::kHseStartup);
    // The hardware completes the switch when the source becomes ready.
    EXPECT_EQ(rcc.read(CFGR, 4) & SWS_MASK, 1u << 2);
    EXPECT_EQ(rcc.sysclk_hz(), 8'000'000u);
}

TEST_F(RccTest, ResetForgetsOscillatorsStillStarting) {
    rcc.write(CR, rcc.peek(CR) | HSEON, 4);
    rcc.write(CFGR, 1, 4); // switch to the HSE once it is ready
    events.advance_by(Rcc::kHseStartup / 2);
    rcc.reset();
    events.advance_by(Rcc::kHseStartup);
    EXPECT_EQ(rcc.peek(CR), 0x00000083u);
    EXPECT_EQ(rcc.peek(CFGR), 0u);
    EXPECT_EQ(rcc.sysclk_hz(), 16'000'000u);
}

TEST_F(RccTest, RunningPllRefusesNewFactorsAndCannotBeStoppedUnderTheSystem) {
    rcc.write(CR, rcc.peek(CR) | HSEON, 4);
    events.advance_by(Rcc::kHseStartup);
    rcc.write(PLLCFGR, kPll84, 4);
    rcc.write(CR, rcc.peek(CR) | PLLON, 4);
    events.advance_by(Rcc::kPllLock);

    rcc.write(PLLCFGR, kPll84 + (1u << 6), 4);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "PLLCFGR written while the PLL is on"));
    EXPECT_EQ(rcc.peek(PLLCFGR), kPll84);

    rcc.write(CFGR, SW_PLL, 4);
    rcc.write(CR, rcc.peek(CR) & ~PLLON, 4);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "PLLON cleared while the PLL clocks the system"));
    EXPECT_NE(rcc.peek(CR) & PLLRDY, 0u);
    rcc.write(CR, rcc.peek(CR) & ~HSEON, 4);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "HSEON cleared while the HSE clocks the system"));
    EXPECT_EQ(rcc.sysclk_hz(), 84'000'000u);
}

TEST_F(RccTest, PllOutsideItsRangeIsReportedAndDoesNotLock) {
    rcc.write(PLLCFGR, (kPll84 & ~0x3Fu) | 1u, 4); // M = 1
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "PLLM = 1"));
    rcc.write(CR, rcc.peek(CR) | HSEON | PLLON, 4);
    events.advance_by(10'000'000);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "will not lock"));
    EXPECT_EQ(rcc.peek(CR) & PLLRDY, 0u);
}

struct Dividers {
    std::uint32_t hpre, ppre1;
    std::uint64_t hclk, pclk1, timer;
};
class RccDividerTest : public SocTest, public ::testing::WithParamInterface<Dividers> {};

TEST_P(RccDividerTest, BusClocksFollowThePrescalers) {
    const auto p = GetParam();
    rcc.write(CFGR, (p.hpre << 4) | (p.ppre1 << 10), 4);
    EXPECT_EQ(rcc.hclk_hz(), p.hclk);
    EXPECT_EQ(rcc.pclk1_hz(), p.pclk1);
    EXPECT_EQ(rcc.apb1_timer_hz(), p.timer);
}
INSTANTIATE_TEST_SUITE_P(Table, RccDividerTest,
                         ::testing::Values(Dividers{0b0111, 0b011, 16'000'000, 16'000'000, 16'000'000}, // 0xxx: /1
                                           Dividers{0b1000, 0b100, 8'000'000, 4'000'000, 8'000'000},
                                           Dividers{0b1011, 0b111, 1'000'000, 62'500, 125'000},
                                           Dividers{0b1100, 0b000, 250'000, 250'000, 250'000}, // /64: there is no /32
                                           Dividers{0b1111, 0b101, 31'250, 7'812, 15'624}));

struct Gate {
    ClockGate gate;
    std::uint32_t offset, bit;
};
class RccGateTest : public SocTest, public ::testing::WithParamInterface<Gate> {};

TEST_P(RccGateTest, EnableBitOpensItsGateOnlyAndTellsTheListeners) {
    const auto g = GetParam();
    Changes changes(rcc);
    EXPECT_FALSE(rcc.enabled(g.gate));
    enable(g.offset, 1u << g.bit);
    enable(g.offset, 1u << g.bit); // already on: no change to tell
    EXPECT_TRUE(rcc.enabled(g.gate));
    EXPECT_EQ(changes.count, 1);
    for (auto other : {ClockGate::GPIOA, ClockGate::GPIOC, ClockGate::GPIOH, ClockGate::USART2, ClockGate::I2C1,
                       ClockGate::TIM2, ClockGate::PWR, ClockGate::SYSCFG}) {
        if (other == g.gate) {
            continue;
        }
        EXPECT_FALSE(rcc.enabled(other));
    }
}
INSTANTIATE_TEST_SUITE_P(Table, RccGateTest,
                         ::testing::Values(Gate{ClockGate::GPIOA, AHB1ENR, 0}, Gate{ClockGate::GPIOC, AHB1ENR, 2},
                                           Gate{ClockGate::GPIOH, AHB1ENR, 7}, Gate{ClockGate::TIM2, APB1ENR, 0},
                                           Gate{ClockGate::USART2, APB1ENR, 17}, Gate{ClockGate::I2C1, APB1ENR, 21},
                                           Gate{ClockGate::PWR, APB1ENR, 28}, Gate{ClockGate::SYSCFG, APB2ENR, 14}));

TEST_F(RccTest, AccessesTheHardwareWouldNotHonourAreReported) {
    rcc.write(CFGR, 1u << 8, 4); // reserved bit
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "RCC.CFGR: reserved bits 0x00000100"));
    EXPECT_EQ(rcc.peek(CFGR) & (1u << 8), 0u);
    rcc.write(CFGR, 1u << 21, 4); // MCO1 = LSE: an output this model does not produce
    EXPECT_TRUE(reporter.has(ReportKind::NotModelled, "RCC.CFGR"));
    rcc.read(0x1C, 4);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "no register"));
    rcc.write(APB1ENR, 1u << 31, 4); // no peripheral there
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "RCC.APB1ENR: reserved"));
}

TEST_F(RccTest, NarrowWritesLandInTheirByteLanes) {
    rcc.write(AHB1ENR + 0, 0x05, 1); // GPIOA, GPIOC
    EXPECT_TRUE(rcc.enabled(ClockGate::GPIOA));
    EXPECT_TRUE(rcc.enabled(ClockGate::GPIOC));
    EXPECT_EQ(rcc.peek(AHB1ENR), 0x00100005u);
    EXPECT_EQ(rcc.read(AHB1ENR + 2, 2), 0x0010u);
}

} // namespace
} // namespace tolvenor::mcu::testing
