// The bus: routing by address, the log, conditions out of place.
#include <stdexcept>

#include "script_rig.h"

namespace tolvenor::devices::test {
namespace {

using K = BusEventKind;

TEST(I2cBus, LogsEveryEventOfAByteWriteWithItsTimes) {
    EventQueue clock;
    I2cBus bus;
    Eeprom24 chip(clock, 2);
    bus.attach(chip);
    std::vector<BusEvent> observed;
    const Subscription watch = bus.on_event([&](const BusEvent &e) { observed.push_back(e); });

    bus.start(100, 105);
    bus.address(0xA4, 105, 195);
    bus.write(0x00, 195, 285);
    bus.write(0x64, 285, 375);
    bus.write(0x41, 375, 465);
    bus.stop(470, 475);

    const std::vector<BusEvent> expected{
        {K::Start, 0, false, 100, 105},   {K::Address, 0xA4, true, 105, 195}, {K::Write, 0x00, true, 195, 285},
        {K::Write, 0x64, true, 285, 375}, {K::Write, 0x41, true, 375, 465},   {K::Stop, 0, false, 470, 475},
    };
    auto same = [](const BusEvent &a, const BusEvent &b) {
        return a.kind == b.kind && a.byte == b.byte && a.ack == b.ack && a.start == b.start && a.end == b.end;
    };
    ASSERT_EQ(bus.log().size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bus.log().begin(), same));
    ASSERT_EQ(observed.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), observed.begin(), same));
    EXPECT_FALSE(bus.busy());
}

TEST(I2cBus, ConditionsAreLoggedAsTheyHappen) {
    ScriptRig rig;
    rig.run("P S S @A4 P");
    std::vector<K> kinds;
    for (const BusEvent &e : rig.bus.log()) {
        kinds.push_back(e.kind);
    }
    EXPECT_EQ(kinds, (std::vector<K>{K::Stop, K::Start, K::RepeatedStart, K::Address, K::Stop}));
}

TEST(I2cBus, OnlyTheAddressedChipAnswersAndANackSelectsNobody) {
    ScriptRig rig;
    // Chip 3 (0xA6) takes a byte; chip 2 stays erased.
    EXPECT_EQ(rig.run("S @A6 00 05 77 P"), (std::vector<int>{1, 1, 1, 1}));
    rig.clock.advance_by(Eeprom24::kDefaultWriteCycle);
    EXPECT_EQ(rig.other.peek(5), 0x77);
    EXPECT_EQ(rig.chip.peek(5), 0xFF);

    // Nobody at 0x54: the bytes that follow are refused and reads float high.
    EXPECT_EQ(rig.run("S @A8 00 05 77 P"), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(rig.run("S @A9 r+ r- P"), (std::vector<int>{0, 0xFF, 0xFF}));
    // A chip busy with its write cycle NACKs; it does not take the data either.
    rig.run("S @A6 00 06 78 P");
    EXPECT_EQ(rig.run("S @A6 00 05 99 P"), (std::vector<int>{0, 0, 0, 0}));
    rig.clock.advance_by(Eeprom24::kDefaultWriteCycle);
    EXPECT_EQ(rig.other.peek(5), 0x77);
    // Bytes the wrong way round for the selected direction are refused.
    EXPECT_EQ(rig.run("S @A5 41 P"), (std::vector<int>{1, 0}));
    EXPECT_EQ(rig.run("S @A4 r- P"), (std::vector<int>{1, 0xFF}));
    // An address byte counts only right after a START.
    EXPECT_EQ(rig.run("S @A4 @A4 00 P"), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(rig.run("@A4 00 P"), (std::vector<int>{0, 0}));
}

TEST(I2cBus, DetachedChipLeavesTheBusMidTransfer) {
    ScriptRig rig;
    rig.run("S @A4 00 05");
    rig.bus.detach(rig.chip);
    EXPECT_EQ(rig.run("41 P"), std::vector<int>{0});
    EXPECT_EQ(rig.run("S @A4 P"), std::vector<int>{0});
    rig.bus.attach(rig.chip);
    EXPECT_EQ(rig.run("S @A4 P"), std::vector<int>{1});
    EXPECT_EQ(rig.chip.stats().byte_writes, 0u);
}

TEST(I2cBus, RefusesAClashingAddressAndANinthDevice) {
    EventQueue clock;
    I2cBus bus;
    std::vector<std::unique_ptr<Eeprom24>> chips;
    for (std::uint8_t pins = 0; pins < kChipSockets; ++pins) {
        chips.push_back(std::make_unique<Eeprom24>(clock, pins));
        bus.attach(*chips.back());
    }
    bus.attach(*chips.front()); // already there: no change
    Eeprom24 twin(clock, 5);
    EXPECT_THROW(bus.attach(twin), std::invalid_argument);
    bus.detach(*chips[5]);
    bus.attach(twin);

    struct Ninth final : I2cDevice {
        std::uint8_t address() const override { return 0x20; }
        void on_start() override {}
        bool on_address(std::uint8_t, bool) override { return true; }
        bool on_write(std::uint8_t) override { return true; }
        std::uint8_t on_read() override { return 0; }
        void on_master_ack(bool) override {}
        void on_stop() override {}
    } ninth;
    EXPECT_THROW(bus.attach(ninth), std::length_error);

    // A part with block bits takes the addresses of the sockets beside it:
    // a 24C04 in socket 2 also answers at socket 3's.
    Eeprom24 small(clock, 2, Eeprom24::kDefaultWriteCycle, find_chip_kind("24c04").value());
    bus.detach(*chips[2]);
    try {
        bus.attach(small);
        ADD_FAILURE() << "a 24c04 in socket 2 went on the bus beside socket 3";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "I2C address 0x53 is already taken on the bus");
    }
    bus.detach(*chips[3]);
    bus.attach(small);
}

TEST(I2cBus, HeldSdaIsReleasedAfterItsClockPulses) {
    struct Case {
        int asked;
        int released_after; // 1..9: a byte's bits and its acknowledge at most
    };
    for (const Case c : {Case{1, 1}, Case{9, 9}, Case{0, 1}, Case{20, 9}}) {
        I2cBus bus;
        std::vector<bool> changes;
        const Subscription watch = bus.on_sda_change([&](bool released) { changes.push_back(released); });
        bus.hold_sda_low(c.asked);
        int pulses = 0;
        while (!bus.sda_released() && pulses < 20) {
            bus.scl_pulse();
            ++pulses;
        }
        EXPECT_EQ(pulses, c.released_after) << "asked " << c.asked;
        EXPECT_EQ(changes, (std::vector{false, true})) << "asked " << c.asked;
        EXPECT_TRUE(bus.log().empty()) << "a held line is no START";
    }
}

// The stuck chip lets go as its byte ends and reads the acknowledge slot:
// SDA left high there ends its transfer; a master holding SDA low (ACK)
// makes it send another byte, so nine clocks do not free the bus.
TEST(I2cBus, HeldSdaIsFreedOnlyByANackAtTheEndOfTheByte) {
    for (const bool master_holds_sda : {false, true}) {
        I2cBus bus;
        bus.hold_sda_low(9);
        for (int clock = 0; clock < 9; ++clock) {
            EXPECT_FALSE(bus.sda_released()) << "clock " << clock;
            bus.scl_pulse();
            bus.scl_rise(!master_holds_sda && bus.sda_released());
        }
        EXPECT_TRUE(bus.sda_released()) << "the acknowledge slot is the master's";
        EXPECT_EQ(bus.sda_stuck(), master_holds_sda);
        bus.scl_pulse(); // the next clock
        EXPECT_EQ(bus.sda_released(), !master_holds_sda);
        if (!master_holds_sda) {
            continue;
        }
        for (int bit = 1; bit < 8; ++bit) {
            bus.scl_pulse();
            bus.scl_rise(false);
        }
        bus.scl_pulse();
        EXPECT_TRUE(bus.sda_released()) << "its second byte ends";
        bus.scl_rise(true); // left high this time: NACK
        EXPECT_FALSE(bus.sda_stuck());
        bus.scl_pulse();
        EXPECT_TRUE(bus.sda_released());
    }
}

} // namespace
} // namespace tolvenor::devices::test
