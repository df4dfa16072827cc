// B1 on PC13: SYSCFG routing, EXTI falling edge, pending flag and NVIC line 40.
#include <gtest/gtest.h>

#include "peripherals/exti_registers.h"
#include "peripherals/rcc_registers.h"
#include "peripherals/syscfg_registers.h"
#include "soc_test.h"
#include "tolvenor/mcu/exti.h"
#include "tolvenor/mcu/gpio.h"
#include "tolvenor/mcu/syscfg.h"

namespace tolvenor::mcu::testing {
namespace {

// Connects two GPIO ports, the SYSCFG routing and the EXTI model on one simulated chip, then moves
// pins or writes registers and checks the outcome. A pin edge passes the port selection and the
// edge selection to reach PR, and PR together with IMR decides the interrupt line. The tests look
// at PR and at the recorded lines separately, so that pending and raised are told apart.
constexpr std::uint32_t AHB1ENR = rcc::AHB1ENR::offset, APB2ENR = rcc::APB2ENR::offset;
constexpr std::uint32_t EXTICR4 = syscfg::EXTICR4::offset, IMR = exti::IMR::offset, EMR = exti::EMR::offset,
                        RTSR = exti::RTSR::offset, FTSR = exti::FTSR::offset, SWIER = exti::SWIER::offset,
                        PR = exti::PR::offset;
constexpr std::uint32_t LINE13 = 1u << 13;

class ExtiTest : public SocTest {
protected:
    GpioPort a{soc, 'A'};
    GpioPort c{soc, 'C'};
    Syscfg syscfg{soc};
    Exti exti{soc, syscfg};

    void SetUp() override {
        // Bits 0 and 2 are the clocks of GPIOA and GPIOC. Bit 14 of APB2ENR is SYSCFG, which drops
        // register writes while its clock is off.
        enable(AHB1ENR, 0x5);
        enable(APB2ENR, 1u << 14);
        exti.connect(a);
        exti.connect(c);
        c.drive_input(13, true); // B1 released: the board's pull-up holds PC13 high
    }
    // What the firmware's set-up of B1 does: line 13 from port C, falling edge.
    void route_b1(bool unmask) {
        syscfg.write(EXTICR4, 2u << 4, 4);
        exti.write(FTSR, LINE13, 4);
        exti.write(RTSR, 0, 4);
        exti.write(EMR, 0, 4);
        exti.write(IMR, unmask ? LINE13 : 0, 4);
    }
};

TEST_F(ExtiTest, FallingEdgeOnPc13SetsPendingAndRaisesLine40WhenUnmasked) {
    route_b1(true);
    c.drive_input(13, false);
    EXPECT_EQ(exti.read(PR, 4), LINE13);
    EXPECT_TRUE(irqs.high(40));
    c.drive_input(13, true); // rising edge: not selected, still pending
    EXPECT_EQ(exti.read(PR, 4), LINE13);
    exti.write(PR, LINE13, 4);
    EXPECT_EQ(exti.read(PR, 4), 0u);
    EXPECT_FALSE(irqs.high(40));
    EXPECT_TRUE(reporter.entries.empty()) << reporter.all();
}

TEST_F(ExtiTest, MaskedLineIsPendingButRaisesNothing) {
    route_b1(false);
    c.drive_input(13, false);
    EXPECT_EQ(exti.read(PR, 4), LINE13);
    EXPECT_FALSE(irqs.high(40));
    exti.write(IMR, LINE13, 4); // unmasking a pending line raises it
    EXPECT_TRUE(irqs.high(40));
}

TEST_F(ExtiTest, EdgesCountOnlyFromTheRoutedPort) {
    route_b1(true);
    // The pin goes high first so that the next call makes a real falling edge for the routing to
    // ignore.
    a.drive_input(13, true);
    a.drive_input(13, false); // PA13 falls: line 13 listens to port C
    EXPECT_EQ(exti.read(PR, 4), 0u);
    EXPECT_FALSE(irqs.high(40));
}

TEST_F(ExtiTest, SoftwareTriggerAndLineGroups) {
    exti.write(IMR, (1u << 0) | (1u << 7), 4);
    exti.write(SWIER, (1u << 0) | (1u << 7), 4);
    EXPECT_TRUE(irqs.high(6));
    EXPECT_TRUE(irqs.high(23));
    EXPECT_EQ(exti.read(SWIER, 4), 0x81u);
    // Clearing a PR bit clears its SWIER bit too: 0x81 becomes 0x01.
    exti.write(PR, 1u << 7, 4);
    EXPECT_EQ(exti.read(SWIER, 4), 0x01u);
    EXPECT_FALSE(irqs.high(23));
    EXPECT_TRUE(irqs.high(6));
    EXPECT_EQ(Exti::irq_of(4), 10);
    EXPECT_EQ(Exti::irq_of(10), 40);
}

TEST_F(ExtiTest, RoutingWritesTheHardwareWouldNotHonour) {
    syscfg.write(EXTICR4, 0x9u << 4, 4);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "line 13 routed to port code 9"));
    exti.write(IMR, 1u << 24, 4);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "EXTI.IMR: reserved"));
    exti.write(EMR, LINE13, 4);
    EXPECT_TRUE(reporter.has(ReportKind::NotModelled, "EXTI.EMR"));
    rcc.write(APB2ENR, 0, 4);
    syscfg.write(EXTICR4, 0, 4);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "SYSCFG: write to EXTICR4 while its clock is off"));
    // Still 9: the reserved code was reported but stored, and the later write of 0 was dropped.
    EXPECT_EQ(syscfg.exti_port(13), 9);
}

} // namespace
} // namespace tolvenor::mcu::testing
