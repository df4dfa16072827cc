/*
 * Drives simulated GPIO ports through their memory-mapped registers and checks the resulting
 * register values, decoded pin settings, callbacks and strictness reports. The fixture builds
 * ports A to C on one shared SoC and turns their clocks on first, because a port ignores writes
 * while its clock is off. Tests then set registers, drive pins from outside, and compare what
 * software would read with what listeners and the reporter recorded. One table-driven test covers
 * how mode, output type, pull, latch and external drive combine into the level in IDR.
 */
#include <utility>

#include <gtest/gtest.h>

#include "peripherals/gpio_registers.h"
#include "peripherals/rcc_registers.h"
#include "soc_test.h"
#include "tolvenor/mcu/gpio.h"

namespace tolvenor::mcu::testing {
namespace {

constexpr std::uint32_t MODER = gpio::MODER::offset, OTYPER = gpio::OTYPER::offset, OSPEEDR = gpio::OSPEEDR::offset,
                        PUPDR = gpio::PUPDR::offset, IDR = gpio::IDR::offset, ODR = gpio::ODR::offset,
                        BSRR = gpio::BSRR::offset, LCKR = gpio::LCKR::offset, AFRL = gpio::AFRL::offset,
                        AFRH = gpio::AFRH::offset, AHB1ENR = rcc::AHB1ENR::offset;

class GpioTest : public SocTest {
protected:
    GpioPort a{soc, 'A'};
    GpioPort b{soc, 'B'};
    GpioPort c{soc, 'C'};
    // Bits 0 to 2 clock ports A, B and C. Port D stays unclocked, which the last test relies on.
    void SetUp() override { enable(AHB1ENR, 0x7); }
    // Each pin owns two bits, so pin 5 with mode 1 clears bits 11:10 and sets bit 10. Merging with
    // the current value keeps the other pins, such as PA13 to PA15 in their reset mode. A mode
    // above 3 would spill into the next pin.
    static void set_mode(GpioPort &p, int pin, unsigned mode) {
        p.write(MODER, (p.peek(MODER) & ~(3u << (2 * pin))) | (mode << (2 * pin)), 4);
    }
};

TEST_F(GpioTest, BaseAddressesAndPortResetValues) {
    EXPECT_EQ(a.base(), 0x40020000u);
    EXPECT_EQ(c.base(), 0x40020800u);
    // Ports lie 0x400 apart, so H, seven after A, is at 0x40020000 + 0x1C00.
    EXPECT_EQ(GpioPort(soc, 'H').base(), 0x40021C00u);
    EXPECT_EQ(a.peek(MODER), 0xA8000000u);
    // Bits 9:8 hold 01: PB4 leaves reset with a pull-up.
    EXPECT_EQ(b.peek(PUPDR), 0x00000100u);
    EXPECT_EQ(c.peek(MODER), 0u);
    // PA13/PA14 leave reset as SWD alternate functions, PA13 with its pull-up.
    EXPECT_EQ(a.pin_config(13).mode, PinMode::Alternate);
    EXPECT_EQ(a.pin_config(13).pull, PinPull::Up);
}

TEST_F(GpioTest, SetResetRegisterSetsWinsOverResetAndReadsZero) {
    a.write(ODR, 0x00F0, 4);
    a.write(BSRR, (0x0003u << 16) | 0x0001u | (0x0030u << 16), 4); // reset 0,1,4,5; set 0
    // 0xF0 loses bits 4 and 5; bit 0 is in both halves and ends up set, giving 0xC1.
    EXPECT_EQ(a.peek(ODR), 0x00C1u);
    EXPECT_EQ(a.read(BSRR, 4), 0u);
    a.write(BSRR + 2, 0x0080, 2); // half-word write to the reset half
    EXPECT_EQ(a.peek(ODR), 0x0041u);
    a.write(BSRR, 0x0100, 2); // half-word write to the set half
    EXPECT_EQ(a.peek(ODR), 0x0141u);
}

TEST_F(GpioTest, OutputLatchListenersSeeOnlyChanges) {
    // Declared before the subscription so that it is destroyed after it; the callback holds a
    // reference to it.
    std::vector<std::pair<int, bool>> seen;
    const devices::Subscription watch = a.on_output_change([&](int pin, bool level) { seen.emplace_back(pin, level); });
    a.write(BSRR, 1u << (16 + 5), 4); // already low: nothing
    set_mode(a, 5, 1);
    a.write(BSRR, 1u << 5, 4);
    a.write(BSRR, 1u << 5, 4);
    a.write(BSRR, 1u << (16 + 5), 4);
    EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{5, true}, {5, false}}));
    EXPECT_FALSE(a.output_latch(5));
}

// One table row: the settings for a pin, what drives it from outside, and the level IDR must show.
struct Level {
    const char *what;
    unsigned mode;
    bool open_drain;
    unsigned pull;
    bool odr;
    int external; // -1 floating
    bool idr;
};
class GpioLevelTest : public GpioTest, public ::testing::WithParamInterface<Level> {};

TEST_P(GpioLevelTest, IdrShowsThePinLevel) {
    const auto p = GetParam();
    constexpr int pin = 4;
    c.write(PUPDR, p.pull << (2 * pin), 4);
    c.write(OTYPER, p.open_drain ? 1u << pin : 0u, 4);
    c.write(ODR, p.odr ? 1u << pin : 0u, 4);
    set_mode(c, pin, p.mode);
    // A negative value leaves the pin undriven, so only the pull or the output stage can set its
    // level.
    if (p.external >= 0) {
        c.drive_input(pin, p.external == 1);
    }
    EXPECT_EQ((c.read(IDR, 4) >> pin) & 1u, p.idr ? 1u : 0u) << p.what;
}
INSTANTIATE_TEST_SUITE_P(
    Table, GpioLevelTest,
    ::testing::Values(Level{"floating input", 0, false, 0, false, -1, false},
                      Level{"input with pull-up", 0, false, 1, false, -1, true},
                      Level{"input with pull-down", 0, false, 2, false, -1, false},
                      Level{"input driven low over its pull-up", 0, false, 1, false, 0, false},
                      Level{"input driven high", 0, false, 0, false, 1, true},
                      Level{"push-pull output high", 1, false, 0, true, -1, true},
                      Level{"push-pull output low", 1, false, 0, false, 1, false},
                      Level{"open-drain output low wins over the line", 1, true, 1, false, 1, false},
                      Level{"open-drain output released: pull-up", 1, true, 1, true, -1, true},
                      Level{"open-drain output released: line held low", 1, true, 1, true, 0, false},
                      Level{"open-drain output released, no pull, nothing drives", 1, true, 0, true, -1, false},
                      Level{"alternate function: the line", 2, true, 0, false, 1, true},
                      Level{"analog reads 0", 3, false, 1, false, 1, false}));

TEST_F(GpioTest, InputListenersSeeEdgesFromAnyCause) {
    std::vector<std::pair<int, bool>> seen;
    const devices::Subscription watch = c.on_input_change([&](int pin, bool level) { seen.emplace_back(pin, level); });
    c.drive_input(13, true);
    c.drive_input(13, true); // no change, no call
    c.drive_input(13, false);
    // Nothing drives PC2, which reads low while floating, so the pull-up alone makes a rising
    // edge.
    c.write(PUPDR, 1u << (2 * 2), 4); // PC2 pulled up
    EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{13, true}, {13, false}, {2, true}}));
}

TEST_F(GpioTest, AlternateFunctionsOfTheBenchPins) {
    // PA2/PA3: USART2 (AF7), push-pull, very high speed; PB8/PB9: I2C1 (AF4), open-drain.
    a.write(AFRL, (7u << 8) | (7u << 12), 4);
    a.write(OSPEEDR, (3u << 4) | (3u << 6) | a.peek(OSPEEDR), 4);
    set_mode(a, 2, 2);
    set_mode(a, 3, 2);
    b.write(AFRH, 0x44, 4);
    b.write(OTYPER, 0x300, 4);
    set_mode(b, 8, 2);
    set_mode(b, 9, 2);
    const PinConfig tx = a.pin_config(2);
    EXPECT_EQ(tx.mode, PinMode::Alternate);
    EXPECT_EQ(tx.alternate, 7);
    EXPECT_EQ(tx.speed, 3);
    EXPECT_FALSE(tx.open_drain);
    const PinConfig sda = b.pin_config(9);
    EXPECT_EQ(sda.alternate, 4);
    EXPECT_TRUE(sda.open_drain);
    EXPECT_EQ(sda.pull, PinPull::None);
    // Pin 7 has its field in AFRL, so the AFRH write for pins 8 and 9 must leave it at 0.
    EXPECT_EQ(b.pin_config(7).alternate, 0);
    EXPECT_TRUE(reporter.entries.empty()) << reporter.all();
}

// Reports pile up through this test without being cleared, so each check looks for a text of its
// own.
TEST_F(GpioTest, AccessesTheHardwareWouldNotHonourAreReported) {
    GpioPort d{soc, 'D'}; // clock off
    d.write(MODER, 1, 4);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "GPIOD: write to MODER while its clock is off"));
    EXPECT_EQ(d.peek(MODER), 0u);
    EXPECT_EQ(d.read(ODR, 4), 0u);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "GPIOD: read of ODR while its clock is off"));

    c.write(IDR, 1, 4);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "GPIOC.IDR"));
    c.write(ODR, 0x10000, 4);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "GPIOC.ODR: reserved"));
    // Pin 3 has bits 7:6, and 3 is the one pull value with no meaning.
    c.write(PUPDR, 3u << 6, 4);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "pin 3 set to the reserved value"));
    // This expects a different kind: the register exists, but the model does not implement it.
    c.write(LCKR, 0x10001, 4);
    EXPECT_TRUE(reporter.has(ReportKind::NotModelled, "GPIOC.LCKR"));
    // 0x28 is the first word past AFRH at 0x24.
    c.read(0x28, 4);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "no register"));
}

} // namespace
} // namespace tolvenor::mcu::testing
