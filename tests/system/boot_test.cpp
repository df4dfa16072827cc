// From reset to the menu: timing of the banner and the LED, the register
// state the bring-up leaves, the start values seen by main, and the HSE mode
// of the image against what drives OSC_IN on the board.
#include <algorithm>
#include <filesystem>
#include <iostream>

#include "bench_fixture.h"

namespace tolvenor::system_test {
namespace {

constexpr std::uint32_t kRcc = 0x40023800, kFlashAcr = 0x40023C00, kPwrCr = 0x40007000;
constexpr std::uint32_t kGpioA = 0x40020000, kGpioB = 0x40020400, kGpioC = 0x40020800;
constexpr std::uint32_t kSyscfgExticr4 = 0x40013814, kExti = 0x40013C00;
constexpr std::uint32_t kUsart2 = 0x40004400, kI2c1 = 0x40005400, kTim2 = 0x40000000;
constexpr std::uint32_t kNvicIser = 0xE000E100, kNvicIpr = 0xE000E400;

std::uint32_t field(std::uint32_t reg, unsigned shift, unsigned width) { return (reg >> shift) & ((1u << width) - 1); }

using Booted = BootedBench;

TEST_F(Booted, BannerAndMenuFollowOneSecondAfterTheTimerStartsWithTheLedBlinking) {
    auto &b = bench();
    const std::string out = b.serial_text();
    EXPECT_EQ(out, console::power_up());
    EXPECT_TRUE(b.reports().empty() || !any_not_honoured(b)) << reports_text(b);

    // The LED goes on when TIM2 starts, then toggles every 500 ms.
    b.run_until(3'000_ms);
    const auto &led = b.led_history();
    ASSERT_GE(led.size(), 5u);
    EXPECT_FALSE(led[0].level);
    EXPECT_TRUE(led[1].level);
    const Nanos timer_start = led[1].time;
    for (std::size_t i = 2; i < led.size(); ++i) {
        EXPECT_EQ(led[i].level, i % 2 == 1);
        EXPECT_NEAR(static_cast<double>(led[i].time - led[i - 1].time), 500e6, 1e3) << "toggle " << i;
    }
    const Nanos first_byte = b.serial_output().front().start;
    EXPECT_GE(first_byte - timer_start, 1'000_ms);
    EXPECT_LE(first_byte - timer_start, 1'001_ms + 100_us); // plus the first character's set-up
}

TEST_F(Booted, BringUpLeavesTheDocumentedRegisterState) {
    auto &b = bench();
    EXPECT_EQ(b.clocks().sysclk_hz(), 84'000'000u);
    EXPECT_EQ(b.clocks().pclk1_hz(), 42'000'000u);
    EXPECT_EQ(b.clocks().pclk2_hz(), 42'000'000u);
    const std::uint32_t pll = b.read32(kRcc + 0x04), cfgr = b.read32(kRcc + 0x08);
    EXPECT_EQ(field(pll, 0, 6), 4u);   // PLLM
    EXPECT_EQ(field(pll, 6, 9), 84u);  // PLLN
    EXPECT_EQ(field(pll, 16, 2), 0u);  // PLLP /2
    EXPECT_EQ(field(pll, 22, 1), 1u);  // from HSE
    EXPECT_EQ(field(pll, 24, 4), 2u);  // PLLQ
    EXPECT_EQ(field(pll, 28, 3), 2u);  // PLLR
    EXPECT_EQ(field(cfgr, 2, 2), 2u);  // SWS: PLL
    EXPECT_EQ(field(cfgr, 4, 4), 0u);  // AHB /1
    EXPECT_EQ(field(cfgr, 10, 3), 4u); // APB1 /2
    EXPECT_EQ(field(cfgr, 13, 3), 4u); // APB2 /2
    const std::uint32_t acr = b.read32(kFlashAcr);
    EXPECT_EQ(field(acr, 0, 4), 2u);
    EXPECT_EQ(field(acr, 8, 3), 7u);               // PRFTEN, ICEN, DCEN
    EXPECT_EQ(field(b.read32(kPwrCr), 14, 2), 1u); // VOS scale 3
    EXPECT_EQ(b.read32(0xE000E014), 83999u);       // SysTick LOAD
    EXPECT_EQ(b.read32(kUsart2 + 0x08), 0x16Cu);
    EXPECT_EQ(field(b.read32(kI2c1 + 0x04), 0, 6), 42u);
    EXPECT_EQ(field(b.read32(kI2c1 + 0x1C), 0, 12), 210u);
    EXPECT_EQ(b.read32(kI2c1 + 0x20), 43u);
    EXPECT_EQ(b.read32(kTim2 + 0x28), 8399u);
    EXPECT_EQ(b.read32(kTim2 + 0x2C), 4999u);

    const std::uint32_t moder_a = b.read32(kGpioA), speed_a = b.read32(kGpioA + 0x08), afrl_a = b.read32(kGpioA + 0x20);
    for (unsigned pin : {2u, 3u}) {
        EXPECT_EQ(field(moder_a, 2 * pin, 2), 2u) << "PA" << pin;
        EXPECT_EQ(field(speed_a, 2 * pin, 2), 3u) << "PA" << pin;
        EXPECT_EQ(field(afrl_a, 4 * pin, 4), 7u) << "PA" << pin;
    }
    EXPECT_EQ(field(moder_a, 10, 2), 1u); // PA5 output
    EXPECT_EQ(field(speed_a, 10, 2), 0u); // low speed
    const std::uint32_t moder_b = b.read32(kGpioB), otype_b = b.read32(kGpioB + 0x04),
                        speed_b = b.read32(kGpioB + 0x08);
    const std::uint32_t afrh_b = b.read32(kGpioB + 0x24), afrl_b = b.read32(kGpioB + 0x20);
    for (unsigned pin : {8u, 9u}) {
        EXPECT_EQ(field(moder_b, 2 * pin, 2), 2u) << "PB" << pin;
        EXPECT_EQ(field(otype_b, pin, 1), 1u) << "PB" << pin;
        EXPECT_EQ(field(speed_b, 2 * pin, 2), 3u) << "PB" << pin;
        EXPECT_EQ(field(afrh_b, 4 * (pin - 8), 4), 4u) << "PB" << pin;
    }
    EXPECT_EQ(field(moder_b, 12, 4), 0u); // PB6/PB7 at reset
    EXPECT_EQ(field(afrl_b, 24, 8), 0u);
    EXPECT_EQ(field(b.read32(kGpioC), 26, 2), 0u);        // PC13 input
    EXPECT_EQ(field(b.read32(kSyscfgExticr4), 4, 4), 2u); // EXTI13 from port C
    EXPECT_EQ(field(b.read32(kExti + 0x00), 13, 1), 1u);  // IMR
    EXPECT_EQ(field(b.read32(kExti + 0x0C), 13, 1), 1u);  // FTSR
    EXPECT_EQ(field(b.read32(kExti + 0x08), 13, 1), 0u);  // RTSR

    EXPECT_EQ(field(b.read32(kNvicIser), 28, 1), 1u);    // TIM2
    EXPECT_EQ(field(b.read32(kNvicIser + 4), 6, 1), 1u); // USART2 (38)
    EXPECT_EQ(field(b.read32(kNvicIser + 4), 8, 1), 0u); // EXTI15_10 (40) not enabled
    EXPECT_EQ(b.read8(kNvicIpr + 28), 0u);
    EXPECT_EQ(b.read8(kNvicIpr + 38), 0u);
    EXPECT_EQ(field(b.read32(0xE000ED0C), 8, 3), 7u);    // AIRCR.PRIGROUP
    EXPECT_EQ(field(b.read32(0xE000ED88), 20, 4), 0xFu); // CP10/CP11 full access
}

TEST(Boot, MainStartsWithItsInitialisedData) {
    auto bench = make_bench();
    ASSERT_TRUE(bench);
    const auto main_entry = bench->symbol("main");
    ASSERT_TRUE(main_entry);
    ASSERT_TRUE(bench->run_to(*main_entry, 10_ms));
    EXPECT_EQ(bench->read8(*bench->symbol("banco")), 8u);
    EXPECT_EQ(bench->read32(*bench->symbol("SystemCoreClock")), 16'000'000u);
    EXPECT_EQ(field(bench->read32(0xE000ED88), 20, 4), 0xFu); // FPU granted before main
}

TEST(Boot, WithoutHseTheImageGivesUpSilentlyInErrorHandler) {
    mcu::BenchOptions options;
    options.osc_in = mcu::HseSource::None;
    auto bench = make_bench(options);
    ASSERT_TRUE(bench);
    bench->run_until(500_ms);
    EXPECT_EQ(bench->stuck_in(), "Error_Handler");
    EXPECT_TRUE(bench->interrupts_masked());
    const std::uint32_t tick = bench->read32(*bench->symbol("uwTick"));
    EXPECT_GE(tick, 100u); // the start-up timeout ran out first
    EXPECT_LE(tick, 110u);
    bench->run_until(1'500_ms);
    EXPECT_EQ(bench->read32(*bench->symbol("uwTick")), tick); // the tick stopped
    EXPECT_TRUE(bench->serial_output().empty());
    EXPECT_EQ(bench->led_history().size(), 1u); // dark from the start
}

std::size_t count(const mcu::Bench &bench, mcu::ReportKind kind) {
    return static_cast<std::size_t>(
        std::ranges::count_if(bench.reports(), [kind](const mcu::StrictReport &r) { return r.kind == kind; }));
}

// The default image runs its HSE in oscillator mode; the bypass image (built
// alongside by `make firmware`) in bypass mode. On the stock board OSC_IN is
// the ST-LINK's clock: oscillator mode copes there, outside its documented
// conditions; bypass mode cannot start a crystal.
TEST(Boot, HseModeAgainstWhatDrivesOscIn) {
    struct Case {
        const char *name;
        bool bypass_image;
        mcu::HseSource osc_in;
        bool boots;
        std::size_t advisories;
    };
    for (const Case c : {Case{"oscillator mode, stock board", false, mcu::HseSource::ExternalClock, true, 1},
                         Case{"oscillator mode, crystal", false, mcu::HseSource::Crystal, true, 0},
                         Case{"bypass mode, stock board", true, mcu::HseSource::ExternalClock, true, 0},
                         Case{"bypass mode, crystal", true, mcu::HseSource::Crystal, false, 0}}) {
        SCOPED_TRACE(c.name);
        mcu::BenchOptions options;
        options.osc_in = c.osc_in;
        if (c.bypass_image) {
            options.image = bypass_firmware_path();
            if (!std::filesystem::exists(options.image)) {
                std::cout << "[ SKIPPED  ] " << c.name << ": no bypass image at " << options.image << '\n';
                continue;
            }
        }
        auto bench = make_bench(options);
        ASSERT_TRUE(bench);
        bench->run_until(1'300_ms);
        if (c.boots) {
            EXPECT_EQ(bench->stuck_in(), std::nullopt);
            EXPECT_EQ(bench->clocks().sysclk_hz(), 84'000'000u);
            EXPECT_EQ(bench->serial_text(), console::power_up());
        } else {
            EXPECT_EQ(bench->stuck_in(), "Error_Handler");
        }
        EXPECT_EQ(count(*bench, mcu::ReportKind::OutsideConditions), c.advisories) << reports_text(*bench);
        EXPECT_FALSE(any_not_honoured(*bench)) << reports_text(*bench);
    }
}

} // namespace
} // namespace tolvenor::system_test
