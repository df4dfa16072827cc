// The machine core on a tiny hand-assembled image (images/core_probe.s):
// SysTick timing, exception entry and return keeping the interrupted
// registers, HardFault on an unmapped read, and polling skip equivalence.
#include <gtest/gtest.h>

#include <unicorn/unicorn.h>

#include <string>
#include <vector>

#include "images/core_probe.h"
#include "tolvenor/mcu/machine.h"

namespace tolvenor::mcu {
namespace {

class FixedClocks final : public ClockTree {
public:
    std::uint64_t sysclk_hz() const override { return 16'000'000; }
    std::uint64_t hclk_hz() const override { return 16'000'000; }
    std::uint64_t pclk1_hz() const override { return 16'000'000; }
    std::uint64_t pclk2_hz() const override { return 16'000'000; }
    std::uint64_t apb1_timer_hz() const override { return 16'000'000; }
    bool enabled(ClockGate) const override { return true; }
};

class Reports final : public Reporter {
public:
    void report(ReportKind, std::string text) override { texts.push_back(std::move(text)); }
    std::vector<std::string> texts;
};

struct Core {
    EventQueue events;
    Reports reports;
    FixedClocks clocks;
    Machine machine{events, reports, clocks};

    explicit Core(bool skip) {
        ElfSegment seg{kFlashBase, {std::begin(test::kCoreProbe), std::end(test::kCoreProbe)}};
        machine.load(ElfImage::from_parts({seg}, {}));
        machine.set_skip_polling(skip);
        machine.set_stuck_ranges({{"HardFault_Handler", test::kCoreProbeHardFault, test::kCoreProbeHardFault + 2}});
        machine.reset();
    }
    std::uint32_t word(std::uint32_t a) const {
        std::uint32_t v = 0;
        EXPECT_TRUE(machine.peek(a, 4, v));
        return v;
    }
};

TEST(Machine, SysTickInterruptsKeepTheInterruptedRegistersAndCountMilliseconds) {
    Core c(false);
    c.machine.run_until(9'500'000);
    EXPECT_EQ(c.word(kSramBase), 9u); // ticks at 1, 2, ... 9 ms
    c.machine.run_until(10'500'000);
    EXPECT_EQ(c.word(kSramBase), 10u);
    // r0-r3 and s0, clobbered by the handler, are back in the thread.
    EXPECT_EQ(c.word(kSramBase + 4), 0x11111111u);
    EXPECT_EQ(c.word(kSramBase + 8), 0x22222222u);
    EXPECT_EQ(c.word(kSramBase + 12), 0x33333333u);
    EXPECT_EQ(c.word(kSramBase + 16), 0x44444444u);
    EXPECT_EQ(c.word(kSramBase + 20), 0x11111111u);
}

TEST(Machine, UnmappedReadEntersHardFaultAndIsReportedStuck) {
    Core c(true);
    c.machine.run_until(20'000'000);
    EXPECT_EQ(c.machine.reg(UC_ARM_REG_IPSR) & 0x1FF, 3u);
    EXPECT_EQ(c.machine.stuck_in(), "HardFault_Handler");
    std::uint32_t bfar = 0, cfsr = 0;
    c.machine.peek(0xE000ED38, 4, bfar);
    c.machine.peek(0xE000ED28, 4, cfsr);
    EXPECT_EQ(bfar, 0x30000000u);
    EXPECT_TRUE(cfsr & (1u << 9)); // PRECISERR
    // A spinning fault handler blocks the tick: no more SysTick entries.
    const auto ticks = c.word(kSramBase);
    c.machine.run_until(40'000'000);
    EXPECT_EQ(c.word(kSramBase), ticks);
}

TEST(Machine, SkippingIdlePollingChangesNeitherResultsNorTiming) {
    Core slow(false), fast(true);
    // Stop both while the thread waits for the tick: the time the wait ends
    // must agree within one pass of the polling loop.
    auto until_done = [](Core &c) {
        c.machine.run_to(test::kCoreProbeWait + 0x0C, 50'000'000); // the first store after the wait
        return c.machine.now();
    };
    const Nanos t_slow = until_done(slow), t_fast = until_done(fast);
    EXPECT_NEAR(static_cast<double>(t_slow), static_cast<double>(t_fast), 3 * 1e9 / 16e6 * 4);
    EXPECT_NEAR(static_cast<double>(t_slow), 10e6, 20e3);
    EXPECT_GT(fast.machine.stats().skips, 0u);
    EXPECT_LT(fast.machine.stats().slices * 100, slow.machine.instructions());
    EXPECT_TRUE(slow.reports.texts.empty());
}

} // namespace
} // namespace tolvenor::mcu
