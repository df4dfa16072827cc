// I2C1 model through its registers, driving a real EEPROM on the bus: the
// driver library's memory write and read sequences step by step with the
// flags RM0390 documents, a NACKed address, bit timing, pin routing, bus
// recovery by GPIO, strict reports. One file over 400 lines on purpose: every
// case runs on the one bus-and-EEPROM fixture defined here.
#include <tuple>
#include <vector>

#include "fixed_clock_soc_test.h"
#include "peripherals/i2c_registers.h"
#include "tolvenor/devices/eeprom24.h"
#include "tolvenor/mcu/i2c.h"

namespace tolvenor::mcu {
namespace {

using namespace i2c;
using namespace devices;
using testing::FixedClockSocTest;

constexpr Nanos kBit = 10'000;     // CCR 210 at 42 MHz: 5 µs low, 5 µs high
constexpr Nanos kByte = 9 * kBit;  // eight bits and the acknowledge
constexpr Nanos kStart = kBit / 2; // from an idle bus: T_high
constexpr Nanos kCondition = kBit; // STOP
// A repeated START: SCL low, SCL high to the set-up, then the hold.
constexpr Nanos kRepeatedStart = 3 * kBit / 2;
constexpr Nanos kBusFree = kBit / 2; // T_low: a START after a STOP waits this long
constexpr int kEventIrq = 31, kErrorIrq = 32;

// GPIOB register offsets and the pin fields the tests set.
constexpr std::uint32_t kModer = 0x00, kOtyper = 0x04, kOdr = 0x14, kAfrh = 0x24;
constexpr std::uint32_t kPins89 = (1u << 8) | (1u << 9);
constexpr std::uint32_t moder(std::uint32_t mode) { return (mode << 16) | (mode << 18); } // pins 8, 9
constexpr std::uint32_t kAf4Pins89 = 0x44; // AFRH: pin 8 at bits 3:0, pin 9 at 7:4

class I2cTest : public FixedClockSocTest {
public:
    GpioPort port_b{soc, 'B'};
    I2cBus bus;
    Eeprom24 chip{events, 2}; // 0x52: address bytes 0xA4 / 0xA5
    std::unique_ptr<I2c> i2c;

    I2cTest() {
        bus.attach(chip);
        i2c = std::make_unique<I2c>(soc, bus, port_b);
    }

    void route_pins(bool open_drain = true) {
        port_b.write(kAfrh, kAf4Pins89, 4);
        port_b.write(kOtyper, open_drain ? kPins89 : 0, 4);
        port_b.write(kModer, moder(2), 4);
    }
    // The firmware's set-up: 42 MHz peripheral clock, 100 kHz standard mode.
    void init() {
        route_pins();
        i2c->write(CR2::offset, 42, 4);
        i2c->write(CCR::offset, 210, 4);
        i2c->write(TRISE::offset, 43, 4);
        i2c->write(CR1::offset, PE::mask, 4);
    }
    std::uint32_t sr1() { return i2c->read(SR1::offset, 4); }
    std::uint32_t sr2() { return i2c->read(SR2::offset, 4); }
    void set_cr1(std::uint32_t bits) { i2c->write(CR1::offset, i2c->peek(CR1::offset) | bits, 4); }
    void clear_cr1(std::uint32_t bits) { i2c->write(CR1::offset, i2c->peek(CR1::offset) & ~bits, 4); }
    void dr(std::uint8_t byte) { i2c->write(DR::offset, byte, 4); }
    void wait(Nanos d) { events.advance_by(d); }

    // START, SB, address: ends with ADDR (or AF) set. `request` false: the
    // START was already requested (a repeated START queued during a byte).
    void start_and_address(std::uint8_t address, Nanos start_time = kStart, bool request = true) {
        if (request) {
            set_cr1(START::mask);
        }
        EXPECT_EQ(sr1(), 0u) << "no SB while the START is on the wire";
        wait(start_time);
        ASSERT_EQ(sr1(), SB::mask);
        EXPECT_EQ(sr2() & (MSL::mask | BUSY::mask), MSL::mask | BUSY::mask);
        dr(address); // after the SR1 read: clears SB
        EXPECT_EQ(i2c->peek(SR1::offset) & SB::mask, 0u);
        wait(kByte - 1);
        EXPECT_EQ(sr1() & (ADDR::mask | AF::mask), 0u) << "address still on the wire";
        wait(1);
    }
    std::vector<BusEventKind> kinds() const {
        std::vector<BusEventKind> k;
        for (const auto &e : bus.log()) {
            k.push_back(e.kind);
        }
        return k;
    }
};

TEST_F(I2cTest, ResetValues) {
    for (auto off : {CR1::offset, CR2::offset, OAR1::offset, DR::offset, SR1::offset, SR2::offset, CCR::offset}) {
        EXPECT_EQ(i2c->peek(off), 0u) << off;
    }
    EXPECT_EQ(i2c->peek(TRISE::offset), 2u);
    EXPECT_EQ(i2c->bit_time(), 0u);
}

TEST_F(I2cTest, MemoryWriteOfOneByteStepByStep) {
    init();
    EXPECT_EQ(i2c->bit_time(), kBit);
    start_and_address(0xA4);
    EXPECT_EQ(sr1(), ADDR::mask | TXE::mask);
    EXPECT_EQ(sr2() & TRA::mask, TRA::mask) << "transmitter; SR1 then SR2 clears ADDR";
    EXPECT_EQ(sr1(), TXE::mask);

    dr(0x01); // memory address high byte straight into the shift register
    EXPECT_EQ(sr1(), TXE::mask);
    dr(0x23); // low byte waits in DR
    EXPECT_EQ(sr1(), 0u);
    wait(kByte);
    EXPECT_EQ(sr1(), TXE::mask); // 0x23 moved on
    dr(0x5A);
    wait(kByte);
    EXPECT_EQ(sr1(), TXE::mask) << "0x5A on the wire, DR empty, no BTF yet";
    wait(kByte);
    EXPECT_EQ(sr1(), TXE::mask | BTF::mask);
    set_cr1(STOP::mask);
    wait(kCondition - 1);
    EXPECT_TRUE(sr2() & BUSY::mask);
    wait(1);
    EXPECT_EQ(sr2(), 0u) << "STOP sent: MSL and BUSY clear";
    EXPECT_EQ(i2c->peek(CR1::offset), PE::mask) << "START and STOP cleared by hardware";
    EXPECT_EQ(sr1(), 0u);

    const std::vector<BusEvent> expected = {
        {BusEventKind::Start, 0, false, 0, kStart},
        {BusEventKind::Address, 0xA4, true, kStart, kStart + kByte},
        {BusEventKind::Write, 0x01, true, kStart + kByte, kStart + 2 * kByte},
        {BusEventKind::Write, 0x23, true, kStart + 2 * kByte, kStart + 3 * kByte},
        {BusEventKind::Write, 0x5A, true, kStart + 3 * kByte, kStart + 4 * kByte},
        {BusEventKind::Stop, 0, false, kStart + 4 * kByte, kStart + 4 * kByte + kCondition},
    };
    ASSERT_EQ(bus.log().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto &e = bus.log()[i];
        EXPECT_EQ(std::tie(e.kind, e.byte, e.ack, e.start, e.end),
                  std::tie(expected[i].kind, expected[i].byte, expected[i].ack, expected[i].start, expected[i].end))
            << "event " << i;
    }
    wait(Eeprom24::kDefaultWriteCycle);
    EXPECT_EQ(chip.peek(0x0123), 0x5A);
    expect_no_reports();
}

TEST_F(I2cTest, SingleByteReadWithRepeatedStart) {
    const std::uint8_t image[] = {0xC3};
    chip.load(image, 0x0456);
    init();
    set_cr1(ACK::mask);
    start_and_address(0xA4);
    sr1();
    sr2();
    dr(0x04);
    dr(0x56);
    wait(kByte);
    EXPECT_EQ(sr1(), TXE::mask) << "0x56 on the wire";
    set_cr1(START::mask); // repeated START after the current byte
    wait(kByte);
    EXPECT_EQ(sr1(), 0u) << "repeated START on the wire";
    start_and_address(0xA5, kRepeatedStart, false); // SB T_low + 2 T_high after the byte
    EXPECT_EQ(sr1(), ADDR::mask);
    // One byte: ACK off before ADDR is cleared, STOP right after.
    clear_cr1(ACK::mask);
    EXPECT_EQ(sr2() & TRA::mask, 0u);
    set_cr1(STOP::mask);
    wait(kByte);
    EXPECT_EQ(sr1(), RXNE::mask);
    EXPECT_EQ(i2c->read(DR::offset, 4), 0xC3u);
    EXPECT_EQ(sr1(), 0u);
    wait(kCondition);
    EXPECT_FALSE(sr2() & BUSY::mask);

    EXPECT_EQ(kinds(), (std::vector{BusEventKind::Start, BusEventKind::Address, BusEventKind::Write,
                                    BusEventKind::Write, BusEventKind::RepeatedStart, BusEventKind::Address,
                                    BusEventKind::Read, BusEventKind::Stop}));
    const BusEvent &read = bus.log()[6];
    EXPECT_EQ(read.byte, 0xC3);
    EXPECT_FALSE(read.ack) << "the master NACKs the single byte";
    EXPECT_EQ(bus.log()[4].end - bus.log()[4].start, kRepeatedStart);
    expect_no_reports();
}

TEST_F(I2cTest, SecondByteWaitsInTheShiftRegisterUntilDrIsRead) {
    const std::uint8_t image[] = {0x11, 0x22, 0x33};
    chip.load(image, 0);
    init();
    set_cr1(ACK::mask);
    start_and_address(0xA5); // current-address read from 0
    sr1();
    sr2();
    wait(2 * kByte);
    EXPECT_EQ(sr1(), RXNE::mask | BTF::mask) << "DR and shift register full: SCL stretched";
    wait(10 * kByte);
    EXPECT_EQ(bus.log().size(), 4u) << "no third byte while stretched";
    clear_cr1(ACK::mask);
    EXPECT_EQ(i2c->read(DR::offset, 4), 0x11u);
    EXPECT_EQ(sr1(), RXNE::mask) << "0x22 moved up; 0x33 is clocked in";
    set_cr1(STOP::mask);
    EXPECT_EQ(i2c->read(DR::offset, 4), 0x22u);
    wait(kByte);
    EXPECT_EQ(i2c->read(DR::offset, 4), 0x33u);
    EXPECT_FALSE(bus.log()[4].ack) << "ACK was cleared before the third byte's acknowledge";
    expect_no_reports();
}

// The driver's random read up to the read address acknowledged (ADDR set).
void read_address_phase(I2cTest &t, std::uint16_t memory) {
    t.start_and_address(0xA4);
    t.sr1();
    t.sr2();
    t.dr(static_cast<std::uint8_t>(memory >> 8));
    t.dr(static_cast<std::uint8_t>(memory));
    t.wait(kByte);
    t.set_cr1(START::mask);
    t.wait(kByte);
    t.start_and_address(0xA5, kRepeatedStart, false);
}

// A single-byte read answered with ACK: the chip goes on sending the next
// byte at once. Its first bit low keeps SDA low, so the STOP cannot be made
// and the bus stays busy; a first bit high lets the STOP through.
TEST_F(I2cTest, SingleByteReadLeftAcknowledgedKeepsTheBusBusyWhenTheNextBitIsLow) {
    struct Case {
        std::uint8_t next;
        bool stop_made;
    };
    for (const Case c : {Case{0x41, false}, Case{0xC1, true}}) {
        SCOPED_TRACE(c.next);
        reporter.entries.clear();
        bus.clear_log();
        const std::uint8_t image[] = {0x5A, c.next};
        chip.load(image, 0x0010);
        init();
        set_cr1(ACK::mask);
        read_address_phase(*this, 0x0010);
        sr1();
        sr2(); // ADDR cleared with ACK still on
        set_cr1(STOP::mask);
        wait(kByte);
        EXPECT_EQ(i2c->read(DR::offset, 4), 0x5Au);
        wait(kCondition);
        EXPECT_EQ(bus.sda_released(), c.stop_made);
        EXPECT_EQ(bus.busy(), !c.stop_made);
        EXPECT_EQ((sr2() & BUSY::mask) != 0, !c.stop_made);
        EXPECT_EQ(kinds().back(), c.stop_made ? BusEventKind::Stop : BusEventKind::Read);
        EXPECT_EQ(reporter.has(ReportKind::NotHonoured, "STOP not made"), !c.stop_made) << reporter.all();
        if (c.stop_made) {
            continue;
        }
        // Clocked by hand (the driver's recovery), the chip shifts out 0x41:
        // SDA follows its bits, and is let go at the acknowledge slot.
        port_b.write(kOdr, kPins89, 4);
        port_b.write(kOtyper, kPins89, 4);
        port_b.write(kModer, moder(1), 4);
        std::vector<bool> sda;
        for (int i = 0; i < 8; ++i) {
            sda.push_back(bus.sda_released());
            port_b.write(kOdr, 1u << 9, 4);
            port_b.write(kOdr, kPins89, 4);
        }
        EXPECT_EQ(sda, (std::vector<bool>{false, true, false, false, false, false, false, true}));
        EXPECT_TRUE(bus.sda_released());
        for (std::uint32_t odr : {1u << 9, 0u, 1u << 8, kPins89}) {
            port_b.write(kOdr, odr, 4); // STOP on the pins
        }
        EXPECT_FALSE(bus.busy());
        i2c->reset();
        wait(kBusFree);
    }
}

// STOP requested only once the byte is in (RxNE): the receiver has already
// clocked in one more byte, which stays in DR for the next transfer.
TEST_F(I2cTest, LateStopOnASingleByteReadReceivesAnExtraByte) {
    const std::uint8_t image[] = {0x5A, 0x41};
    chip.load(image, 0x0010);
    init();
    read_address_phase(*this, 0x0010);
    sr1();
    sr2(); // ACK off, no STOP yet
    wait(kByte);
    EXPECT_EQ(sr1(), RXNE::mask);
    set_cr1(STOP::mask);
    EXPECT_EQ(i2c->read(DR::offset, 4), 0x5Au);
    wait(kByte + kCondition);
    EXPECT_EQ(sr1(), RXNE::mask) << "a stale byte waits in DR";
    EXPECT_EQ(i2c->read(DR::offset, 4), 0xFFu) << "the chip let go of SDA after the NACK";
    const auto &log = bus.log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3].kind, BusEventKind::Read);
    EXPECT_EQ(log[log.size() - 2].kind, BusEventKind::Read);
    EXPECT_EQ(log.back().kind, BusEventKind::Stop);
    expect_no_reports();
}

TEST_F(I2cTest, BtfClearsOnlyBySr1ThenDrAndHoldsScl) {
    const std::uint8_t image[] = {0x11, 0x22, 0x33};
    chip.load(image, 0);
    init();
    set_cr1(ACK::mask);
    start_and_address(0xA5);
    sr1();
    sr2();
    wait(2 * kByte);
    EXPECT_EQ(i2c->read(DR::offset, 4), 0x11u) << "no SR1 read since ADDR";
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "BTF set without reading SR1"));
    wait(3 * kByte);
    EXPECT_EQ(bus.log().size(), 4u) << "SCL still stretched";
    EXPECT_EQ(sr1(), RXNE::mask | BTF::mask);
    clear_cr1(ACK::mask);
    EXPECT_EQ(i2c->read(DR::offset, 4), 0x22u);
    EXPECT_EQ(sr1(), 0u);
    set_cr1(STOP::mask);
    wait(kByte + kCondition);
    EXPECT_EQ(i2c->read(DR::offset, 4), 0x33u);
    EXPECT_EQ(kinds().back(), BusEventKind::Stop);
}

// CR1 written while a START or STOP is pending risks a second one (RM0390
// 24.6.1); PE cleared in a transfer waits for the transfer's end.
TEST_F(I2cTest, Cr1WritesDuringAPendingConditionOrTransfer) {
    init();
    set_cr1(START::mask);
    set_cr1(ACK::mask);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "CR1 written while a START request is pending"))
        << reporter.all();
    wait(kStart);
    reporter.entries.clear();
    sr1();
    dr(0xA4);
    wait(kByte);
    sr1();
    sr2();
    dr(0x00);
    set_cr1(STOP::mask); // after this byte
    clear_cr1(PE::mask);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "PE cleared during a transfer"));
    EXPECT_TRUE(sr2() & MSL::mask) << "still master until the transfer ends";
    wait(kByte + kCondition);
    EXPECT_EQ(kinds(),
              (std::vector{BusEventKind::Start, BusEventKind::Address, BusEventKind::Write, BusEventKind::Stop}));
    EXPECT_EQ(sr2(), 0u);
    EXPECT_EQ(i2c->peek(CR1::offset), 0u);
}

TEST_F(I2cTest, PosMakesTheAckChangeApplyToTheNextByte) {
    const std::uint8_t image[] = {0x11, 0x22};
    chip.load(image, 0);
    init();
    set_cr1(ACK::mask | POS::mask);
    start_and_address(0xA5);
    sr1();
    sr2();
    clear_cr1(ACK::mask); // during the first byte: its own ACK stays
    wait(2 * kByte);
    EXPECT_EQ(sr1(), RXNE::mask | BTF::mask);
    set_cr1(STOP::mask);
    ASSERT_EQ(bus.log().size(), 4u);
    EXPECT_TRUE(bus.log()[2].ack);
    EXPECT_FALSE(bus.log()[3].ack);
    EXPECT_EQ(i2c->read(DR::offset, 4), 0x11u);
    EXPECT_EQ(i2c->read(DR::offset, 4), 0x22u);
}

TEST_F(I2cTest, NackedAddressSetsAfAndTheFirmwareStops) {
    init();
    i2c->write(CR2::offset, 42 | ITERREN::mask, 4);
    start_and_address(0xAE); // nobody at 0x57
    EXPECT_EQ(sr1(), AF::mask);
    EXPECT_TRUE(irqs.high(kErrorIrq));
    EXPECT_TRUE(sr2() & MSL::mask) << "still master, SCL held";
    set_cr1(STOP::mask);
    i2c->write(SR1::offset, ~AF::mask, 4);
    EXPECT_FALSE(irqs.high(kErrorIrq));
    wait(kCondition);
    EXPECT_EQ(sr2(), 0u);
    EXPECT_EQ(kinds(), (std::vector{BusEventKind::Start, BusEventKind::Address, BusEventKind::Stop}));
    EXPECT_FALSE(bus.log()[1].ack);
    expect_no_reports();
}

TEST_F(I2cTest, ChipInItsWriteCycleNacksItsAddress) {
    init();
    start_and_address(0xA4);
    sr1();
    sr2();
    dr(0x00);
    dr(0x00);
    wait(kByte);
    dr(0x77);
    wait(2 * kByte);
    set_cr1(STOP::mask);
    wait(kCondition);
    // Acknowledge polling as the driver does it: address only, then STOP.
    // The START asked for at the STOP's end keeps the bus free for T_low.
    start_and_address(0xA4, kBusFree + kStart);
    EXPECT_EQ(sr1(), AF::mask);
    set_cr1(STOP::mask);
    i2c->write(SR1::offset, 0, 4);
    wait(Eeprom24::kDefaultWriteCycle);
    start_and_address(0xA4);
    EXPECT_EQ(sr1(), ADDR::mask | TXE::mask);
    set_cr1(STOP::mask); // with ADDR still set, as the ready probe does
    sr2();
    wait(kCondition);
    EXPECT_FALSE(sr2() & BUSY::mask);
    EXPECT_EQ(chip.peek(0), 0x77);
    expect_no_reports();
}

TEST_F(I2cTest, UnroutedPinsNeverGiveSb) {
    struct Case {
        const char *what;
        bool configure, open_drain;
    };
    for (const Case c : {Case{"pins in reset state", false, true}, Case{"AF4 push-pull", true, false}}) {
        reporter.entries.clear();
        if (c.configure) {
            route_pins(c.open_drain);
        }
        i2c->write(CR2::offset, 42, 4);
        i2c->write(CCR::offset, 210, 4);
        i2c->write(CR1::offset, PE::mask, 4);
        set_cr1(START::mask);
        wait(1'000'000);
        EXPECT_EQ(sr1(), 0u) << c.what;
        EXPECT_EQ(sr2(), 0u) << c.what;
        EXPECT_TRUE(bus.log().empty()) << c.what;
        EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "not routed")) << c.what << reporter.all();
        i2c->write(CR1::offset, 0, 4);
        EXPECT_FALSE(reporter.has(ReportKind::NotHonoured, "PE cleared")) << "a START never sent is no transfer";
    }
}

TEST_F(I2cTest, GpioRecoveryDrivesStartAndStopOnTheLines) {
    // General-purpose open-drain outputs, latches high: both lines released.
    port_b.write(kOdr, kPins89, 4);
    port_b.write(kOtyper, kPins89, 4);
    port_b.write(kModer, moder(1), 4);
    EXPECT_EQ(port_b.read(0x10, 4) & kPins89, kPins89) << "IDR: released lines read high";
    port_b.write(kOdr, 1u << 8, 4); // SDA low while SCL high
    EXPECT_TRUE(bus.busy());
    EXPECT_TRUE(i2c->peek(SR2::offset) & BUSY::mask);
    for (int i = 0; i < 9; ++i) { // clock pulses with SDA held low
        port_b.write(kOdr, 0, 4);
        port_b.write(kOdr, 1u << 8, 4);
    }
    port_b.write(kOdr, kPins89, 4); // SDA rises while SCL high
    EXPECT_FALSE(bus.busy());
    EXPECT_FALSE(i2c->peek(SR2::offset) & BUSY::mask);
    EXPECT_EQ(kinds(), (std::vector{BusEventKind::Start, BusEventKind::Stop}));
}

TEST_F(I2cTest, SdaHeldByAChipBlocksStartUntilClockedFree) {
    init();
    bus.hold_sda_low(9);
    EXPECT_TRUE(i2c->peek(SR2::offset) & BUSY::mask) << "BUSY follows the line";
    EXPECT_EQ(port_b.read(0x10, 4) & kPins89, 1u << 8) << "IDR: SDA low, SCL high";
    set_cr1(START::mask);
    wait(10 * kByte);
    EXPECT_EQ(sr1() & SB::mask, 0u) << "no START while SDA is low";
    EXPECT_TRUE(bus.log().empty());

    // Given up: the pins become open-drain outputs and SCL is clocked.
    clear_cr1(PE::mask);
    port_b.write(kOdr, kPins89, 4);
    port_b.write(kModer, moder(1), 4);
    int pulses = 0;
    while (!(port_b.read(0x10, 4) & (1u << 9)) && pulses < 20) {
        port_b.write(kOdr, 1u << 9, 4); // SCL low
        port_b.write(kOdr, kPins89, 4); // SCL high
        ++pulses;
    }
    EXPECT_EQ(pulses, 9);
    EXPECT_FALSE(i2c->peek(SR2::offset) & BUSY::mask);
    EXPECT_TRUE(bus.log().empty()) << "the chip let go with SCL low: no STOP, no START";

    route_pins();
    set_cr1(PE::mask);
    start_and_address(0xA4);
    EXPECT_EQ(sr1(), ADDR::mask | TXE::mask) << "the bus works again";
    expect_no_reports();
}

TEST_F(I2cTest, AbandonedTransferIsFreedByGpioStopAndAReset) {
    init();
    start_and_address(0xA4);
    sr1();
    sr2();
    dr(0x00); // memory address byte on the wire; the transfer is then given up
    i2c->write(CR1::offset, 0, 4);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "PE cleared during a transfer"));
    EXPECT_TRUE(bus.busy());
    // The driver's recovery: lines as open-drain outputs, SCL low, SDA low,
    // SCL high, SDA high (a STOP), then the pins go back to I2C1.
    port_b.write(kOdr, kPins89, 4);
    port_b.write(kModer, moder(1), 4);
    for (std::uint32_t odr : {0u, 1u << 8, kPins89}) {
        port_b.write(kOdr, odr, 4);
    }
    EXPECT_FALSE(bus.busy());
    route_pins();
    set_cr1(SWRST::mask);
    i2c->write(CR1::offset, 0, 4);
    reporter.entries.clear();
    init();
    start_and_address(0xA4, kBusFree + kStart); // the bus-free time runs from the STOP made on the pins
    EXPECT_EQ(sr1(), ADDR::mask | TXE::mask) << "the bus works again";
    expect_no_reports();
}

// FREQ must be PCLK1 in MHz, TRISE the rise time in its periods plus one;
// checked once per setting at the first START.
TEST_F(I2cTest, FreqAgainstPclk1AndTriseAgainstFreq) {
    struct Case {
        std::uint32_t freq, trise;
        const char *report; // "" when they agree
    };
    for (const Case c : {Case{42, 43, ""}, Case{21, 22, "FREQ 21 MHz disagrees with PCLK1 at 42 MHz"},
                         Case{42, 13, "TRISE 13 disagrees with FREQ 42 MHz"}}) {
        reporter.entries.clear();
        i2c->reset();
        route_pins();
        i2c->write(CR2::offset, c.freq, 4);
        i2c->write(CCR::offset, 210, 4);
        i2c->write(TRISE::offset, c.trise, 4);
        i2c->write(CR1::offset, PE::mask, 4);
        for (int transfer = 0; transfer < 2; ++transfer) { // the second one reports nothing more
            set_cr1(START::mask);
            wait(kBusFree + kStart);
            set_cr1(STOP::mask);
            wait(kCondition);
        }
        if (c.report[0] == '\0') {
            expect_no_reports();
        } else {
            EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, c.report)) << reporter.all();
            EXPECT_EQ(reporter.entries.size(), 1u) << reporter.all();
        }
    }
}

TEST_F(I2cTest, SoftwareResetClearsThePeripheralButNotTheBus) {
    init();
    start_and_address(0xA4); // abandoned with the bus busy
    set_cr1(SWRST::mask);
    EXPECT_EQ(i2c->peek(CR1::offset), SWRST::mask);
    EXPECT_EQ(i2c->peek(SR1::offset), 0u);
    i2c->write(CR1::offset, 0, 4);
    EXPECT_EQ(i2c->peek(CCR::offset), 0u);
    EXPECT_TRUE(bus.busy());
    EXPECT_TRUE(i2c->peek(SR2::offset) & BUSY::mask) << "the bus never saw a STOP";
}

TEST_F(I2cTest, EventInterruptFollowsSbAndBufferFlags) {
    init();
    i2c->write(CR2::offset, 42 | ITEVTEN::mask, 4);
    set_cr1(START::mask);
    wait(kStart);
    EXPECT_TRUE(irqs.high(kEventIrq));
    sr1();
    dr(0xA4);
    EXPECT_FALSE(irqs.high(kEventIrq));
    wait(kByte);
    EXPECT_TRUE(irqs.high(kEventIrq)) << "ADDR";
    sr1();
    sr2();
    EXPECT_FALSE(irqs.high(kEventIrq)) << "TxE alone needs ITBUFEN";
    i2c->write(CR2::offset, 42 | ITEVTEN::mask | ITBUFEN::mask, 4);
    EXPECT_TRUE(irqs.high(kEventIrq));
}

TEST_F(I2cTest, StrictReports) {
    struct Case {
        const char *what;
        void (*act)(I2cTest &);
        ReportKind kind;
        const char *fragment;
    };
    const Case cases[] = {
        {"clock off",
         [](I2cTest &t) {
             t.clocks.off.insert(ClockGate::I2C1);
             t.i2c->write(CR2::offset, 42, 4);
         },
         ReportKind::NotHonoured, "I2C1: write to CR2 while its clock is off"},
        {"START with PE clear", [](I2cTest &t) { t.i2c->write(CR1::offset, START::mask, 4); }, ReportKind::NotHonoured,
         "START set with PE clear"},
        {"CCR with PE set",
         [](I2cTest &t) {
             t.init();
             t.i2c->write(CCR::offset, 100, 4);
         },
         ReportKind::NotHonoured, "CCR written with PE set"},
        {"DR read, RxNE clear",
         [](I2cTest &t) {
             t.init();
             t.i2c->read(DR::offset, 4);
         },
         ReportKind::NotHonoured, "DR read with RxNE clear"},
        {"DR write, TxE clear",
         [](I2cTest &t) {
             t.init();
             t.start_and_address(0xA4);
             t.sr1();
             t.sr2();
             t.dr(1);
             t.dr(2);
             t.dr(3);
         },
         ReportKind::NotHonoured, "DR written with TxE clear"},
        {"address without SR1 read",
         [](I2cTest &t) {
             t.init();
             t.set_cr1(START::mask);
             t.wait(kStart);
             t.dr(0xA4);
         },
         ReportKind::NotHonoured, "without reading SR1"},
        {"CR2 reserved bit", [](I2cTest &t) { t.i2c->write(CR2::offset, 1u << 6, 4); }, ReportKind::NotHonoured,
         "I2C1.CR2: reserved bits"},
        {"SMBus mode", [](I2cTest &t) { t.i2c->write(CR1::offset, 1u << 1, 4); }, ReportKind::NotModelled, "I2C1.CR1"},
        {"FREQ out of range",
         [](I2cTest &t) {
             t.route_pins();
             t.i2c->write(CCR::offset, 210, 4);
             t.i2c->write(CR1::offset, PE::mask, 4);
             t.set_cr1(START::mask);
         },
         ReportKind::NotHonoured, "FREQ 0 is outside"},
    };
    for (const auto &c : cases) {
        reporter.entries.clear();
        clocks.off.clear();
        i2c->reset();
        c.act(*this);
        EXPECT_TRUE(reporter.has(c.kind, c.fragment)) << c.what << "\n" << reporter.all();
        events.advance_by(10'000'000); // let any transfer and write cycle end
        i2c->reset();
        bus.stop(events.now(), events.now()); // free a bus a case left busy
    }
}

TEST_F(I2cTest, StatusIsStableWhileAByteIsOnTheWire) {
    init();
    set_cr1(START::mask);
    sr1();
    EXPECT_TRUE(i2c->read_is_stable(SR1::offset));
    EXPECT_TRUE(i2c->read_is_stable(SR2::offset));
    wait(kStart);
    EXPECT_FALSE(i2c->read_is_stable(SR1::offset)) << "SB rose since the last read";
    sr1();
    dr(0xA4);
    sr1();
    EXPECT_TRUE(i2c->read_is_stable(SR1::offset));
    wait(kByte);
    sr1();
    EXPECT_FALSE(i2c->read_is_stable(SR2::offset)) << "an SR2 read now clears ADDR";
}

} // namespace
} // namespace tolvenor::mcu
