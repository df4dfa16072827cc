// The model's own rules that only show at bus level: which sequences commit a
// write, the internal address counter, the statistics, the commit callback.
#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "script_rig.h"

namespace tolvenor::devices::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fills the chip with the low byte of each address, so a read shows where
// the chip's address counter stood.
void fill_with_addresses(Eeprom24 &chip) {
    std::vector<std::uint8_t> image(chip.kind().size);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i);
    }
    chip.load(image);
}

struct CommitCase {
    const char *what;
    const char *script;
    bool commits;
    std::uint64_t byte_writes;
    std::uint64_t page_writes;
    std::uint64_t probes;
};

TEST(EepromModel, OnlyAStopRightAfterAnAcknowledgedDataByteCommits) {
    const CommitCase cases[] = {
        {"address only", "S @A4 P", false, 0, 0, 1},
        {"read address only", "S @A5 P", false, 0, 0, 1},
        {"address high byte only", "S @A4 00 P", false, 0, 0, 0},
        {"both address bytes only", "S @A4 00 10 P", false, 0, 0, 0},
        {"repeated START after data", "S @A4 00 10 41 S @A5 r- P", false, 0, 0, 0},
        {"START to another chip after data", "S @A4 00 10 41 S @A6 P", false, 0, 0, 0},
        {"STOP after one data byte", "S @A4 00 10 41 P", true, 1, 0, 0},
        {"STOP after two data bytes", "S @A4 00 10 41 42 P", true, 0, 1, 0},
        {"STOP after data, a second STOP", "S @A4 00 10 41 P P", true, 1, 0, 0},
    };
    for (const CommitCase &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptRig rig;
        fill_with_addresses(rig.chip);
        rig.run(c.script);

        EXPECT_EQ(rig.chip.in_write_cycle(), c.commits);
        EXPECT_EQ(rig.chip.peek(0x10), 0x10) << "bytes reach the array only at the end of t_WR";
        rig.clock.advance_by(Eeprom24::kDefaultWriteCycle);
        EXPECT_FALSE(rig.chip.in_write_cycle());
        EXPECT_EQ(rig.chip.peek(0x10), c.commits ? 0x41 : 0x10);
        EXPECT_EQ(rig.chip.stats().byte_writes, c.byte_writes);
        EXPECT_EQ(rig.chip.stats().page_writes, c.page_writes);
        EXPECT_EQ(rig.chip.stats().probes, c.probes);
        EXPECT_EQ(rig.run("S @A4 P"), std::vector<int>{1}) << "the chip must answer again";
    }
}

TEST(EepromModel, AddressCounterFollowsAddressBytesAndReads) {
    ScriptRig rig;
    fill_with_addresses(rig.chip);
    // Random read: the address bytes set the counter, the read continues from it.
    EXPECT_EQ(rig.run("S @A4 01 23 S @A5 r+ r- P"), (std::vector<int>{1, 1, 1, 1, 0x23, 0x24}));
    // Current-address read carries on where the last read stopped.
    EXPECT_EQ(rig.run("S @A5 r- P"), (std::vector<int>{1, 0x25}));
    // After a master NACK the chip lets SDA go; it sends nothing more.
    EXPECT_EQ(rig.run("S @A5 r- r- P"), (std::vector<int>{1, 0x26, 0xFF}));
    EXPECT_EQ(rig.run("S @A5 r- P"), (std::vector<int>{1, 0x27}));
    // At the end of memory the counter wraps to 0x0000.
    EXPECT_EQ(rig.run("S @A4 1F FF S @A5 r+ r- P"), (std::vector<int>{1, 1, 1, 1, 0xFF, 0x00}));
}

std::string hex(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", v & 0xFF);
    return text;
}

// Each part takes the address bits it has and ignores the rest, and a page
// write rolls over inside the part's own page.
TEST(EepromModel, EachKindWrapsAtItsSizeAndRollsOverInsideItsPage) {
    struct Case {
        const char *kind;
        std::uint16_t sent;  // address the master sends
        std::uint16_t lands; // where the chip takes it
        std::size_t page;    // the part's page, as its datasheet gives it
    };
    const Case cases[] = {
        {"24c32", 0x1000, 0x0000, 32},  {"24c32", 0xFFFF, 0x0FFF, 32},  {"24c64", 0x2010, 0x0010, 32},
        {"24c128", 0x4000, 0x0000, 64}, {"24c256", 0x8123, 0x0123, 64}, {"24c512", 0x8123, 0x8123, 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " at " + hex(c.sent >> 8) + hex(c.sent));
        const ChipKind kind = find_chip_kind(c.kind).value();
        ScriptRig rig(kind);
        fill_with_addresses(rig.chip);
        rig.run("S @A4 " + hex(c.sent >> 8) + " " + hex(c.sent) + " 41 P");
        rig.clock.advance_by(Eeprom24::kDefaultWriteCycle);
        EXPECT_EQ(rig.chip.contents()[c.lands], 0x41);
        EXPECT_EQ(rig.chip.contents().size(), kind.size);
        // A sequential read runs off the last byte onto the first.
        const std::size_t last = kind.size - 1;
        EXPECT_EQ(rig.run("S @A4 " + hex(last >> 8) + " " + hex(last) + " S @A5 r+ r- P"),
                  (std::vector<int>{1, 1, 1, 1, c.lands == last ? 0x41 : static_cast<int>(last & 0xFF),
                                    c.lands == 0 ? 0x41 : 0x00}));

        // Four bytes from two before a page end: the last two land at the
        // page's start, the next page keeps its bytes.
        const std::size_t end = 3 * c.page; // a page boundary on every part
        const std::size_t first = end - 2;
        rig.run("S @A4 " + hex(first >> 8) + " " + hex(first) + " A1 A2 A3 A4 P");
        rig.clock.advance_by(Eeprom24::kDefaultWriteCycle);
        const auto at = [&](std::size_t a) { return rig.chip.contents()[a]; };
        EXPECT_EQ(at(first), 0xA1);
        EXPECT_EQ(at(end - 1), 0xA2);
        EXPECT_EQ(at(end - c.page), 0xA3);
        EXPECT_EQ(at(end - c.page + 1), 0xA4);
        EXPECT_EQ(at(end), end & 0xFF) << "the next page is untouched";
    }
}

TEST(EepromModel, RefusesAGeometryNoPartHas) {
    EventQueue clock;
    for (const ChipKind &bad : {ChipKind{"odd", 5000, 32, 2}, ChipKind{"big page", 4096, 256, 2},
                                ChipKind{"one byte, 8 KiB", 8192, 32, 1}, ChipKind{"no page", 4096, 0, 2}}) {
        EXPECT_THROW(Eeprom24(clock, 0, Eeprom24::kDefaultWriteCycle, bad), std::invalid_argument) << bad.name;
    }
}

TEST(EepromModel, OneAddressByteParts) {
    // A 24C02-like part: the first byte after the address is the memory
    // address, the next is data.
    ScriptRig rig(ChipKind{"24c02", 256, 8, 1});
    fill_with_addresses(rig.chip);
    rig.run("S @A4 1E 41 42 43 P");
    rig.clock.advance_by(Eeprom24::kDefaultWriteCycle);
    EXPECT_EQ(rig.run("S @A4 1E S @A5 r+ r+ r- P"), (std::vector<int>{1, 1, 1, 0x41, 0x42, 0x20}))
        << "reads run on past the page";
    EXPECT_EQ(rig.chip.contents()[0x18], 0x43);
}

// A part with block bits answers at 2, 4 or 8 bus addresses, from the
// socket's pins with those it takes cleared; the address it is called by
// gives the top bits of the memory address.
TEST(EepromModel, BlockBitsComeFromTheDeviceAddress) {
    struct Case {
        const char *kind;
        std::uint8_t first; // 7-bit bus addresses, in socket 2
        int count;
        std::uint8_t called;
        std::uint16_t lands; // where "10 41 42" sent to `called` is stored
    };
    const Case cases[] = {
        {"24c04", 0x52, 2, 0x53, 0x110},
        {"24c08", 0x50, 4, 0x53, 0x310},
        {"24c16", 0x50, 8, 0x57, 0x710},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        ScriptRig rig(find_chip_kind(c.kind).value());
        EXPECT_EQ(rig.chip.address(), c.first);
        EXPECT_EQ(rig.chip.address_count(), c.count);
        fill_with_addresses(rig.chip);
        const std::string write = hex(c.called << 1);
        const std::string read = hex(c.called << 1 | 1);
        EXPECT_EQ(rig.run("S @" + write + " 10 41 42 P"), (std::vector<int>{1, 1, 1, 1}));
        rig.clock.advance_by(Eeprom24::kDefaultWriteCycle);
        EXPECT_EQ(rig.chip.contents()[c.lands], 0x41);
        EXPECT_EQ(rig.chip.contents()[c.lands + 1], 0x42);
        EXPECT_EQ(std::count(rig.chip.contents().begin(), rig.chip.contents().end(), 0x41), c.count + 1)
            << "one more 0x41 beside each block's own";
        EXPECT_EQ(rig.run("S @" + write + " 10 S @" + read + " r+ r- P"), (std::vector<int>{1, 1, 1, 0x41, 0x42}));
        // Address alone, then STOP: a probe, not a write.
        EXPECT_EQ(rig.run("S @" + write + " P"), std::vector<int>{1});
        EXPECT_EQ(rig.chip.stats().probes, 1u);
        EXPECT_EQ(rig.chip.stats().page_writes, 1u);
        if (c.first + c.count < 0x58) {
            EXPECT_EQ(rig.run("S @" + hex((c.first + c.count) << 1) + " P"), std::vector<int>{0})
                << "the address past the block is nobody's";
        }
    }
}

TEST(EepromModel, CountsNacksProbesAndBytesRead) {
    ScriptRig rig;
    rig.run("S @A4 00 00 41 P");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rig.run("S @A4 P"), std::vector<int>{0});
    }
    EXPECT_EQ(rig.run("S @A5 P"), std::vector<int>{0}) << "a read address is refused as well";
    rig.clock.advance_by(Eeprom24::kDefaultWriteCycle);
    rig.run("S @A4 P");
    rig.run("S @A4 00 00 S @A5 r+ r+ r- P");

    const EepromStats &s = rig.chip.stats();
    EXPECT_EQ(s.nacks, 4u);
    EXPECT_EQ(s.probes, 1u);
    EXPECT_EQ(s.reads, 3u);
    EXPECT_EQ(s.byte_writes, 1u);
    EXPECT_EQ(rig.other.stats().probes + rig.other.stats().reads + rig.other.stats().nacks, 0u)
        << "the other chip was never addressed";
}

TEST(EepromModel, CommitCallbackReportsTheTouchedRangeAtTheEndOfTheCycle) {
    struct Case {
        const char *what;
        const char *script;
        std::uint16_t first;
        Bytes bytes;
    };
    // 0x3E, 0x3F, then 0x20, 0x21: the range is the whole page, with the
    // bytes in between as they stand in the array.
    Bytes rolled(32, 0xFF);
    rolled[30] = 0x01;
    rolled[31] = 0x02;
    rolled[0] = 0x03;
    rolled[1] = 0x04;
    const Case cases[] = {
        {"one byte", "S @A4 00 45 41 P", 0x45, {0x41}},
        {"three bytes", "S @A4 00 45 41 42 43 P", 0x45, {0x41, 0x42, 0x43}},
        // 0x3E, 0x3F, then 0x20, 0x21: the range is the whole page, with the
        // bytes in between as they stand in the array.
        {"rolled over", "S @A4 00 3E 01 02 03 04 P", 0x20, rolled},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptRig rig;
        rig.chip.set_write_cycle(3_ms);
        std::optional<std::pair<std::uint16_t, Bytes>> seen;
        Nanos seen_at = 0;
        const Subscription watch = rig.chip.on_committed([&](std::uint16_t first, std::span<const std::uint8_t> bytes) {
            seen.emplace(first, Bytes(bytes.begin(), bytes.end()));
            seen_at = rig.clock.now();
        });
        rig.run(c.script);
        const Nanos stopped = rig.clock.now();
        rig.clock.advance_by(3_ms - 1);
        EXPECT_FALSE(seen.has_value());
        rig.clock.advance_by(1_ms);
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->first, c.first);
        EXPECT_EQ(seen->second, c.bytes);
        EXPECT_EQ(seen_at, stopped + 3_ms);
    }
}

TEST(EepromModel, AnswersAtTheEndOfTheCycleWhicheverEventRunsFirst) {
    ScriptRig rig;
    // A master whose next probe is due exactly when t_WR ends, scheduled
    // before the chip's own end-of-cycle event.
    const Nanos stop_at = rig.clock.now() + 4 * ScriptRig::kByte + 2 * ScriptRig::kCondition;
    std::optional<bool> ack;
    rig.clock.schedule_at(stop_at + Eeprom24::kDefaultWriteCycle, [&] {
        rig.bus.start(rig.clock.now(), rig.clock.now());
        ack = rig.bus.address(0xA4, rig.clock.now(), rig.clock.now());
        rig.bus.stop(rig.clock.now(), rig.clock.now());
    });
    rig.run("S @A4 00 07 41 P");
    ASSERT_EQ(rig.clock.now(), stop_at);
    rig.clock.advance_by(Eeprom24::kDefaultWriteCycle);
    EXPECT_EQ(ack, true);
    EXPECT_EQ(rig.chip.peek(0x07), 0x41);
}

TEST(EepromModel, ZeroWriteCycleCommitsAtTheStop) {
    ScriptRig rig;
    rig.chip.set_write_cycle(0);
    rig.run("S @A4 00 07 41 P");
    EXPECT_FALSE(rig.chip.in_write_cycle());
    EXPECT_EQ(rig.chip.peek(0x07), 0x41);
    EXPECT_EQ(rig.run("S @A4 P"), std::vector<int>{1});
}

TEST(EepromModel, RemovedMidCycleLeavesNoEventBehind) {
    EventQueue clock;
    I2cBus bus;
    {
        Eeprom24 chip(clock, 0);
        bus.attach(chip);
        bus.start(0, 0);
        bus.address(0xA0, 0, 0);
        bus.write(0x00, 0, 0);
        bus.write(0x00, 0, 0);
        bus.write(0x41, 0, 0);
        bus.stop(0, 0);
        EXPECT_TRUE(clock.next_deadline().has_value());
        bus.detach(chip);
    }
    EXPECT_FALSE(clock.next_deadline().has_value());
    clock.advance_by(10_ms);
}

TEST(EepromModel, LoadPlacesAnImageAndRefusesOneThatDoesNotFit) {
    EventQueue clock;
    Eeprom24 chip(clock, 0);
    const Bytes image{1, 2, 3};
    chip.load(image, 0x1FFD);
    EXPECT_EQ(chip.peek(0x1FFD), 1);
    EXPECT_EQ(chip.peek(0x1FFF), 3);
    EXPECT_EQ(chip.peek(0x3FFF), 3) << "peek masks like the chip";
    EXPECT_THROW(chip.load(image, 0x1FFE), std::out_of_range);
    EXPECT_THROW(chip.load(image, 0x4000), std::out_of_range);
    EXPECT_EQ(chip.peek(0x1FFE), 2) << "a refused load changes nothing";
}

} // namespace
} // namespace tolvenor::devices::test

// ---- faults -------------------------------------------------------------------

namespace tolvenor::devices::test {
namespace {

TEST(EepromFaults, APowerCutLeavesTheWholePageUndefinedFromItsSeedAndReportsIt) {
    std::array<std::array<std::uint8_t, kBenchChip.page_size>, 2> pages{};
    for (auto &page : pages) {
        ScriptRig rig;
        fill_with_addresses(rig.chip);
        std::optional<std::pair<std::uint16_t, std::size_t>> reported;
        const Subscription watch = rig.chip.on_committed([&](std::uint16_t first, std::span<const std::uint8_t> bytes) {
            reported = {first, bytes.size()};
        });
        rig.run("S @A4 00 45 41 P"); // one byte into the page at 0x40
        rig.clock.advance_by(Eeprom24::kDefaultWriteCycle / 2);
        ASSERT_TRUE(rig.chip.cut_power(7));
        EXPECT_FALSE(rig.chip.in_write_cycle());
        EXPECT_EQ(reported, (std::pair<std::uint16_t, std::size_t>{0x40, kBenchChip.page_size}));
        for (std::size_t a = 0; a < kBenchChip.size; ++a) {
            if (a < 0x40 || a >= 0x60) {
                ASSERT_EQ(rig.chip.peek(static_cast<std::uint16_t>(a)), a & 0xFF);
            }
        }
        for (std::size_t i = 0; i < page.size(); ++i) {
            page[i] = rig.chip.peek(static_cast<std::uint16_t>(0x40 + i));
        }
        rig.clock.advance_by(Eeprom24::kDefaultWriteCycle);
        EXPECT_EQ(rig.chip.peek(0x45), page[5]) << "the cancelled cycle never lands";
        EXPECT_FALSE(rig.chip.cut_power(7)) << "no cycle under way: nothing to cut";
    }
    EXPECT_EQ(pages[0], pages[1]);
}

TEST(EepromFaults, RefusedDataByteAndEndlessCycleAndTransferCount) {
    ScriptRig rig;
    fill_with_addresses(rig.chip);
    std::vector<std::uint64_t> ordinals;
    const Subscription watch = rig.chip.on_addressed([&](std::uint64_t n) { ordinals.push_back(n); });

    rig.chip.refuse_next_data_byte();
    EXPECT_EQ(rig.run("S @A4 00 10 41 P"), (std::vector<int>{1, 1, 1, 0}));
    EXPECT_FALSE(rig.chip.in_write_cycle()) << "a refused byte commits nothing";
    EXPECT_EQ(rig.run("S @A4 00 10 41 P"), (std::vector<int>{1, 1, 1, 1})) << "one transfer only";
    rig.clock.advance_by(Eeprom24::kDefaultWriteCycle);

    rig.chip.never_finish_writes();
    rig.run("S @A4 00 11 42 P");
    rig.clock.advance_by(3'600'000'000'000ULL);
    EXPECT_EQ(rig.run("S @A4 P"), std::vector<int>{0});
    EXPECT_EQ(rig.chip.peek(0x11), 0x11);
    // A random read names the chip twice but is one transfer.
    rig.run("S @A4 00 10 S @A5 r- P");
    EXPECT_EQ(ordinals, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
}

} // namespace
} // namespace tolvenor::devices::test
