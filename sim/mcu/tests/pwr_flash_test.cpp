// The two settings the clock set-up makes outside the RCC: voltage scaling
// and flash wait states.
#include <gtest/gtest.h>

#include "peripherals/flash_interface_registers.h"
#include "peripherals/pwr_registers.h"
#include "peripherals/rcc_registers.h"
#include "soc_test.h"
#include "tolvenor/mcu/flash_interface.h"
#include "tolvenor/mcu/pwr.h"

namespace tolvenor::mcu::testing {
namespace {

constexpr std::uint32_t RCC_CR = rcc::CR::offset, RCC_PLLCFGR = rcc::PLLCFGR::offset, RCC_CFGR = rcc::CFGR::offset,
                        RCC_APB1ENR = rcc::APB1ENR::offset;
constexpr std::uint32_t PWR_CR = pwr::CR::offset, PWR_CSR = pwr::CSR::offset, VOS_SCALE3 = 1u << 14,
                        VOSRDY = pwr::VOSRDY::mask;
constexpr std::uint32_t FLASH_ACR = flash::ACR::offset, ICEN = flash::ICEN::mask, DCEN = flash::DCEN::mask,
                        PRFTEN = 1u << 8, ICRST = flash::ICRST::mask;

class PwrFlashTest : public SocTest {
protected:
    Pwr pwr{soc, rcc};
    FlashInterface flash{soc, rcc};

    // HSE (bypassed: the board's external clock), PLL at n MHz (M = 4,
    // P = 2), APB1 /4 and APB2 /2, switched to.
    void run_at_mhz(unsigned n) {
        rcc.write(RCC_CR, rcc.peek(RCC_CR) | (1u << 18), 4);
        rcc.write(RCC_CR, rcc.peek(RCC_CR) | (1u << 16), 4);
        events.advance_by(Rcc::kHseStartup);
        rcc.write(RCC_PLLCFGR, (2u << 28) | (2u << 24) | (1u << 22) | (n << 6) | 4u, 4);
        rcc.write(RCC_CR, rcc.peek(RCC_CR) | (1u << 24), 4);
        events.advance_by(Rcc::kPllLock);
        rcc.write(RCC_CFGR, (4u << 13) | (5u << 10), 4);
        rcc.write(RCC_CFGR, (4u << 13) | (5u << 10) | 2u, 4);
    }
    void run_at_84_mhz() { run_at_mhz(84); }
};

TEST_F(PwrFlashTest, BenchSettingsRaiseNoReport) {
    flash.write(FLASH_ACR, ICEN, 4);
    flash.write(FLASH_ACR, ICEN | DCEN, 4);
    flash.write(FLASH_ACR, ICEN | DCEN | PRFTEN, 4);
    enable(RCC_APB1ENR, 1u << 28);
    EXPECT_EQ(pwr.read(PWR_CR, 4), 0x0000C000u); // scale 1 after reset
    pwr.write(PWR_CR, (pwr.read(PWR_CR, 4) & ~0xC000u) | VOS_SCALE3, 4);
    EXPECT_EQ(pwr.read(PWR_CR, 4) & 0xC000u, VOS_SCALE3);
    EXPECT_EQ(pwr.read(PWR_CSR, 4) & VOSRDY, 0u);
    flash.write(FLASH_ACR, flash.peek(FLASH_ACR) | 2u, 4);
    run_at_84_mhz();
    EXPECT_EQ(rcc.hclk_hz(), 84'000'000u);
    EXPECT_EQ(pwr.scale(), 3);
    EXPECT_NE(pwr.read(PWR_CSR, 4) & VOSRDY, 0u);
    EXPECT_EQ(flash.latency(), 2u);
    EXPECT_TRUE(reporter.entries.empty()) << reporter.all();
}

TEST_F(PwrFlashTest, TooFewWaitStatesForTheClockAreReported) {
    EXPECT_EQ(FlashInterface::required_latency(30'000'000), 0u);
    EXPECT_EQ(FlashInterface::required_latency(30'000'001), 1u);
    EXPECT_EQ(FlashInterface::required_latency(84'000'000), 2u);
    run_at_84_mhz();
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "needs 2 wait states, ACR.LATENCY is 0")) << reporter.all();
}

TEST_F(PwrFlashTest, ClockAboveTheVoltageScaleIsReportedOnce) {
    enable(RCC_APB1ENR, 1u << 28);
    pwr.write(PWR_CR, VOS_SCALE3, 4);
    flash.write(FLASH_ACR, 5, 4);
    run_at_mhz(168);
    EXPECT_EQ(rcc.hclk_hz(), 168'000'000u);
    enable(RCC_APB1ENR, 1u << 0); // a gate change is no new clock
    ASSERT_EQ(reporter.entries.size(), 1u) << reporter.all();
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "exceeds the 120000000 Hz of voltage scale 3"));
}

TEST_F(PwrFlashTest, RegisterRulesTheHardwareEnforces) {
    pwr.write(PWR_CR, VOS_SCALE3, 4); // clock off
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "PWR: write to CR while its clock is off"));
    EXPECT_EQ(pwr.peek(PWR_CR), 0x0000C000u);

    enable(RCC_APB1ENR, 1u << 28);
    flash.write(FLASH_ACR, 2, 4);
    run_at_84_mhz();
    pwr.write(PWR_CR, VOS_SCALE3, 4);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "VOS changed while the PLL is on"));
    EXPECT_EQ(pwr.scale(), 1);

    flash.write(FLASH_ACR, 2 | ICEN, 4);
    flash.write(FLASH_ACR, 2 | ICEN | ICRST, 4);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "ICRST set while the instruction cache is on"));
    flash.write(0x04, 0x45670123, 4);
    EXPECT_TRUE(reporter.has(ReportKind::NotModelled, "programming the flash"));
    flash.write(0x10, 1, 4);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "FLASH.CR written while locked"));
    EXPECT_EQ(flash.peek(0x10), 0x80000000u);
}

} // namespace
} // namespace tolvenor::mcu::testing
