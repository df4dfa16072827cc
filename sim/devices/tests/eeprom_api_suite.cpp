// What any way of reaching a 24C64-class chip must show: the chip's memory
// layout, its page buffer, its write cycle and its address decoding.
#include <array>
#include <numeric>

#include "eeprom_port.h"

namespace tolvenor::devices::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes counting(std::size_t n, std::uint8_t first) {
    Bytes bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Every write ends in a write cycle; the next transfer waits it out.
constexpr Nanos kPastCycle = Eeprom24::kDefaultWriteCycle + 1_ms;

Bytes read_or_fail(EepromPort &port, std::uint16_t address, std::size_t count) {
    auto bytes = port.read(address, count);
    EXPECT_TRUE(bytes.has_value()) << "read at " << address << " refused";
    return bytes.value_or(Bytes{});
}

} // namespace

TEST_P(EepromApi, FreshChipAnswersAndHoldsOnlyErasedBytes) {
    auto port = make();
    EXPECT_TRUE(port->probe());
    EXPECT_EQ(read_or_fail(*port, 0, kBenchChip.size), Bytes(kBenchChip.size, 0xFF));
}

TEST_P(EepromApi, WrittenBytesReadBackAndNeighboursStayUntouched) {
    auto port = make();
    const Bytes data = counting(5, 0x41);
    ASSERT_TRUE(port->write(0x0100, data));
    port->advance(kPastCycle);
    EXPECT_EQ(read_or_fail(*port, 0x00FF, 7), (Bytes{0xFF, 0x41, 0x42, 0x43, 0x44, 0x45, 0xFF}));

    // 0xFF is written like any other value.
    ASSERT_TRUE(port->write(0x0102, Bytes{0xFF}));
    port->advance(kPastCycle);
    EXPECT_EQ(read_or_fail(*port, 0x0100, 5), (Bytes{0x41, 0x42, 0xFF, 0x44, 0x45}));
}

TEST_P(EepromApi, WritesRollOverInsideTheirPage) {
    struct Case {
        const char *what;
        std::uint16_t address;
        std::size_t count;
    };
    // Bytes 1, 2, 3... sent from `address`; the expected page image is what a
    // counter that wraps at the page end leaves behind.
    const Case cases[] = {
        {"whole page from its start", 0x1FE0, 32},
        {"past the page end", 0x003C, 8},
        {"more than a page: the last 32 win", 0x0105, 40},
        {"one byte at a page's last address", 0x021F, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto port = make();
        const Bytes data = counting(c.count, 1);
        ASSERT_TRUE(port->write(c.address, data));
        port->advance(kPastCycle);

        const std::uint16_t page = c.address & ~std::uint16_t{31};
        Bytes expected(32, 0xFF);
        for (std::size_t i = 0; i < data.size(); ++i) {
            expected[(c.address + i) % 32] = data[i];
        }
        EXPECT_EQ(read_or_fail(*port, page, 32), expected);
        // The pages either side are untouched.
        EXPECT_EQ(read_or_fail(*port, (page - 1) & 0x1FFF, 1), Bytes{0xFF});
        EXPECT_EQ(read_or_fail(*port, (page + 32) & 0x1FFF, 1), Bytes{0xFF});
    }
}

TEST_P(EepromApi, SequentialReadsCrossPagesAndWrapAtTheEndOfMemory) {
    auto port = make();
    ASSERT_TRUE(port->write(0x1FFE, Bytes{0xE1, 0xE2}));
    port->advance(kPastCycle);
    ASSERT_TRUE(port->write(0x0000, Bytes{0x01, 0x02}));
    port->advance(kPastCycle);
    ASSERT_TRUE(port->write(0x001F, Bytes{0x1F}));
    port->advance(kPastCycle);
    ASSERT_TRUE(port->write(0x0020, Bytes{0x20}));
    port->advance(kPastCycle);

    EXPECT_EQ(read_or_fail(*port, 0x1FFE, 4), (Bytes{0xE1, 0xE2, 0x01, 0x02}));
    EXPECT_EQ(read_or_fail(*port, 0x001F, 2), (Bytes{0x1F, 0x20}));
}

TEST_P(EepromApi, OnlyThirteenAddressBitsCount) {
    auto port = make();
    ASSERT_TRUE(port->write(0x2005, Bytes{0x5A}));
    port->advance(kPastCycle);
    ASSERT_TRUE(port->write(0xFFFF, Bytes{0xA5}));
    port->advance(kPastCycle);

    EXPECT_EQ(read_or_fail(*port, 0x0005, 1), Bytes{0x5A});
    EXPECT_EQ(read_or_fail(*port, 0xE005, 1), Bytes{0x5A});
    EXPECT_EQ(read_or_fail(*port, 0x1FFF, 1), Bytes{0xA5});
    // Nothing landed anywhere else in the page of either write.
    EXPECT_EQ(read_or_fail(*port, 0x0000, 5), Bytes(5, 0xFF));
    EXPECT_EQ(read_or_fail(*port, 0x1FE0, 31), Bytes(31, 0xFF));
}

TEST_P(EepromApi, ChipRefusesItsAddressUntilTheWriteCycleIsOver) {
    // The refused transfers below take about 0.1 ms each at 100 kHz; the
    // margin keeps the checks on the right side of t_WR for any backend whose
    // transfers take their bus time plus a little.
    constexpr Nanos kMargin = 600_us;
    for (const Nanos t_wr : {Eeprom24::kDefaultWriteCycle, 2_ms, 12_ms}) {
        SCOPED_TRACE(testing::Message() << "t_WR " << t_wr << " ns");
        auto port = make({.write_cycle = t_wr});
        ASSERT_TRUE(port->write(0x0040, Bytes{0x11, 0x22}));

        EXPECT_FALSE(port->probe());
        EXPECT_FALSE(port->read(0x0040, 1).has_value());
        EXPECT_FALSE(port->write(0x0040, Bytes{0x99})) << "a write during the cycle must be refused";
        port->advance(t_wr - kMargin);
        EXPECT_FALSE(port->probe());

        port->advance(kMargin);
        EXPECT_TRUE(port->probe());
        EXPECT_EQ(read_or_fail(*port, 0x0040, 2), (Bytes{0x11, 0x22}));
    }
}

TEST_P(EepromApi, EmptySocketAnswersNothing) {
    auto port = make({.present = false});
    EXPECT_FALSE(port->probe());
    EXPECT_FALSE(port->write(0x0000, Bytes{0x41}));
    EXPECT_FALSE(port->read(0x0000, 1).has_value());
}

} // namespace tolvenor::devices::test
