// SysTick against time: period LOAD + 1 clocks of HCLK or HCLK/8,
// COUNTFLAG cleared by reading, and a change of HCLK while counting.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peripherals/systick_registers.h"
#include "tolvenor/mcu/nvic.h"
#include "tolvenor/mcu/systick.h"

namespace tolvenor::mcu {
namespace {

// Runs the timer model on an event queue and compares the moments it pends its exception with
// times worked out from its registers. The fixture joins the parts: register writes start the
// counter, the queue carries time forward and the Nvic shows the pend. The clock tree gives one
// rate for every bus and sends no notice of a change, so a test that alters it must tell the timer
// itself.
class Clocks final : public ClockTree {
public:
    std::uint64_t hz = 16'000'000;
    std::uint64_t sysclk_hz() const override { return hz; }
    std::uint64_t hclk_hz() const override { return hz; }
    std::uint64_t pclk1_hz() const override { return hz; }
    std::uint64_t pclk2_hz() const override { return hz; }
    std::uint64_t apb1_timer_hz() const override { return hz; }
    bool enabled(ClockGate) const override { return true; }
};

class Reports final : public Reporter {
public:
    void report(ReportKind, std::string text) override { texts.push_back(std::move(text)); }
    std::vector<std::string> texts;
};

constexpr std::uint32_t kCtrl = systick::CTRL::offset, kLoad = systick::LOAD::offset, kVal = systick::VAL::offset;

struct Fixture {
    EventQueue events;
    Reports reports;
    Clocks clocks;
    Nvic nvic{reports};
    SysTick tick{events, reports, clocks, nvic};

    // Time of the next pend of exception 15 after now.
    Nanos next_tick() {
        // A pend left from the previous tick would end the loop at once, with the old time.
        nvic.unpend(exception::SysTick);
        while (!nvic.pending(exception::SysTick)) {
            const auto next = events.next_deadline();
            if (!next) {
                // With nothing queued the wait could not end; 0 makes the caller's comparison with
                // a period fail instead.
                return 0;
            }
            events.advance_to(*next);
        }
        return events.now();
    }
};

TEST(SysTick, PeriodIsLoadPlusOneClocksOfTheChosenSource) {
    struct Case {
        std::uint32_t ctrl;
        Nanos period;
    };
    // 0x7 counts HCLK: 16000 clocks at 16 MHz are 1 ms. 0x3 leaves the clock source bit clear and
    // counts HCLK/8, so the same clocks at 2 MHz take 8 ms.
    for (const Case c : {Case{0x7, 1'000'000}, Case{0x3, 8'000'000}}) {
        Fixture f;
        f.tick.write(kLoad, 15999, 4);
        f.tick.write(kVal, 0, 4);
        f.tick.write(kCtrl, c.ctrl, 4);
        const Nanos first = f.next_tick();
        EXPECT_EQ(first, c.period) << "CTRL " << c.ctrl;
        EXPECT_EQ(f.next_tick() - first, c.period) << "CTRL " << c.ctrl;
        EXPECT_TRUE(f.tick.read(kCtrl, 4) & (1u << 16));  // COUNTFLAG
        EXPECT_FALSE(f.tick.read(kCtrl, 4) & (1u << 16)); // cleared by the read
    }
}

TEST(SysTick, HclkChangeKeepsTheCountAndContinuesAtTheNewRate) {
    Fixture f;
    f.tick.write(kLoad, 15999, 4);
    f.tick.write(kVal, 0, 4);
    f.tick.write(kCtrl, 0x7, 4);
    f.events.advance_to(500'000); // half-way: 8000 clocks at 16 MHz
    // The first clock reloads the zeroed counter with 15999 and the next 7999 count it down to
    // 8000.
    EXPECT_EQ(f.tick.read(kVal, 4), 15999u - 7999u);
    f.clocks.hz = 84'000'000;
    f.tick.clocks_changed();
    // The remaining 8000 clocks now take 8000 / 84 MHz.
    EXPECT_NEAR(static_cast<double>(f.next_tick()), 500'000 + 8000 * 1e9 / 84e6, 20);
    EXPECT_TRUE(f.reports.texts.empty());
}

} // namespace
} // namespace tolvenor::mcu
