// Which exception the processor takes next: priorities, grouping,
// PRIMASK, and level-sensitive lines (ARMv7-M ARM B1.5.4, B3.4).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peripherals/nvic_registers.h"
#include "tolvenor/mcu/nvic.h"

namespace tolvenor::mcu {
namespace {

class Reports final : public Reporter {
public:
    void report(ReportKind, std::string text) override { texts.push_back(std::move(text)); }
    std::vector<std::string> texts;
};

constexpr int kTim2 = 28, kUsart2 = 38;
constexpr std::uint32_t kIser = nvic::first_offset(nvic::Array::ISER), kIcer = nvic::first_offset(nvic::Array::ICER),
                        kIcpr = nvic::first_offset(nvic::Array::ICPR), kIpr = nvic::first_offset(nvic::Array::IPR);
constexpr int irq(int n) { return exception::FirstIrq + n; }

struct Fixture {
    Reports reports;
    Nvic nvic{reports};
    void enable(int n) { nvic.write(kIser + 4 * (n / 32), 1u << (n % 32), 4); }
    void priority(int n, std::uint8_t p) { nvic.write(kIpr + n, p, 1); }
};

TEST(Nvic, PendingExceptionsAreTakenByPriorityThenNumber) {
    Fixture f;
    f.enable(kTim2);
    f.enable(kUsart2);
    f.nvic.set_level(kUsart2, true);
    f.nvic.set_level(kTim2, true);
    f.nvic.pend(exception::SysTick);
    // All at priority 0: lowest exception number first.
    EXPECT_EQ(f.nvic.next_to_take(false), exception::SysTick);
    // A more urgent (lower) priority value wins over the number.
    f.nvic.set_system_priority(exception::SysTick, 0x20);
    f.priority(kTim2, 0x10);
    EXPECT_EQ(f.nvic.next_to_take(false), irq(kUsart2));
    // Only the four implemented priority bits are kept.
    f.priority(kUsart2, 0x1F);
    EXPECT_EQ(f.nvic.read(kIpr + kUsart2, 1), 0x10u);
    EXPECT_EQ(f.nvic.next_to_take(false), irq(kTim2));
    // A disabled line is never chosen.
    f.nvic.write(kIcer, 1u << kTim2, 4);
    EXPECT_EQ(f.nvic.next_to_take(false), irq(kUsart2));
}

TEST(Nvic, PreemptionFollowsGroupPriorityAndPrimask) {
    Fixture f;
    f.enable(kTim2);
    f.enable(kUsart2);
    f.priority(kTim2, 0x40);
    f.priority(kUsart2, 0x00);
    f.nvic.set_level(kTim2, true);
    f.nvic.activate(irq(kTim2));
    f.nvic.set_level(kUsart2, true);

    struct Case {
        unsigned prigroup;
        bool primask;
        bool preempts;
    };
    // PRIGROUP 7 leaves no group bits: nothing pre-empts anything.
    for (const Case c : {Case{3, false, true}, Case{7, false, false}, Case{3, true, false}}) {
        f.nvic.set_prigroup(c.prigroup);
        EXPECT_EQ(f.nvic.next_to_take(c.primask).has_value(), c.preempts)
            << "PRIGROUP " << c.prigroup << " PRIMASK " << c.primask;
    }
    // HardFault pre-empts even with PRIMASK set.
    f.nvic.pend(exception::HardFault);
    EXPECT_EQ(f.nvic.next_to_take(true), exception::HardFault);
}

TEST(Nvic, LevelLineStillHighPendsAgainAfterItsHandler) {
    Fixture f;
    f.enable(kUsart2);
    f.nvic.set_level(kUsart2, true);
    ASSERT_EQ(f.nvic.next_to_take(false), irq(kUsart2));
    f.nvic.activate(irq(kUsart2));
    EXPECT_FALSE(f.nvic.pending(irq(kUsart2)));
    f.nvic.deactivate(irq(kUsart2));
    EXPECT_TRUE(f.nvic.pending(irq(kUsart2))); // the handler did not clear the cause
    f.nvic.activate(irq(kUsart2));
    f.nvic.set_level(kUsart2, false);
    f.nvic.deactivate(irq(kUsart2));
    EXPECT_FALSE(f.nvic.next_to_take(false).has_value());
    // Clearing the pending bit of a line that is still high does not stick.
    f.nvic.set_level(kUsart2, true);
    f.nvic.write(kIcpr + 4, 1u << (kUsart2 - 32), 4);
    EXPECT_TRUE(f.nvic.pending(irq(kUsart2)));
    EXPECT_TRUE(f.reports.texts.empty());
}

TEST(Nvic, BitsAndPrioritiesOfLinesThisChipLacksAreReportedAndIgnored) {
    Fixture f;
    f.nvic.write(kIser + 0xC, 0b11, 4); // ISER3: line 96 exists, line 97 does not
    EXPECT_TRUE(f.nvic.irq_enabled(96));
    EXPECT_EQ(f.nvic.peek(kIser + 0xC), 1u);
    f.nvic.write(kIpr + 97, 0xF0, 1); // IPR24 byte 1
    EXPECT_EQ(f.nvic.peek(kIpr + 0x60), 0u);
    EXPECT_EQ(f.reports.texts, (std::vector<std::string>{
                                   "NVIC.ISER3: reserved bits 0x00000002 written with other than their reset value",
                                   "NVIC.IPR24: reserved bits 0x0000F000 written with other than their reset value"}));
    // The bit arrays are word-accessed.
    f.reports.texts.clear();
    f.nvic.write(kIser, 1, 1);
    EXPECT_FALSE(f.nvic.irq_enabled(0));
    EXPECT_EQ(f.reports.texts.size(), 1u);
}

} // namespace
} // namespace tolvenor::mcu
