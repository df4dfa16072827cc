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

// The register the probe polls while it waits: always 0, reads counted.
// `stable` says whether a read may be skipped (no side effect).
class PolledRegister final : public Peripheral {
public:
    bool stable = true;
    std::uint64_t reads = 0;
    std::string_view name() const override { return "POLLED"; }
    std::uint32_t base() const override { return test::kCoreProbePolled; }
    std::uint32_t size() const override { return 4; }
    void reset() override { reads = 0; }
    std::uint32_t read(std::uint32_t, unsigned) override { return ++reads, 0; }
    void write(std::uint32_t, std::uint32_t, unsigned) override {}
    std::uint32_t peek(std::uint32_t) const override { return 0; }
    bool read_is_stable(std::uint32_t) const override { return stable; }
};

struct Core {
    EventQueue events;
    Reports reports;
    FixedClocks clocks;
    PolledRegister polled;
    Machine machine{events, reports, clocks};

    explicit Core(bool skip, bool stable_register = true) {
        polled.stable = stable_register;
        machine.attach(polled);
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
    // The wait ends at the tenth tick; both runs must leave it at the same
    // instruction. A register read with a side effect forbids any skip.
    for (const bool stable : {true, false}) {
        Core slow(false, stable), fast(true, stable);
        slow.machine.run_to(test::kCoreProbeAfterWait, 50'000'000);
        fast.machine.run_to(test::kCoreProbeAfterWait, 50'000'000);
        EXPECT_EQ(slow.machine.now(), fast.machine.now()) << "stable " << stable;
        EXPECT_EQ(slow.machine.instructions(), fast.machine.instructions()) << "stable " << stable;
        EXPECT_NEAR(static_cast<double>(slow.machine.now()), 10e6, 20e3);
        if (stable) {
            EXPECT_GT(fast.machine.stats().skips, 0u);
            EXPECT_LT(fast.polled.reads * 100, slow.polled.reads);
        } else {
            EXPECT_EQ(fast.machine.stats().skips, 0u);
            EXPECT_EQ(fast.polled.reads, slow.polled.reads);
        }
        EXPECT_TRUE(slow.reports.texts.empty());
    }
}

} // namespace
} // namespace tolvenor::mcu
