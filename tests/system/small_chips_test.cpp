// What the firmware, written for parts that take two address bytes, does with
// the small ones (24C01 to 24C16), which take one: the high byte of every
// address becomes the memory address and the low byte the first data byte.
// A 24C04, 24C08 or 24C16 takes its top address bits from the bus address,
// so the bank number picks a block of it. Nothing on the bus fails, so the
// console confirms every write and erase.
#include <algorithm>
#include <numeric>
#include <vector>

#include "bench_fixture.h"

namespace tolvenor::system_test {
namespace {

using console::kAddressPrompt;
using console::kDataPrompt;
using console::kDumpEndPrompt;
using console::kDumpStartPrompt;

// A chip of `kind` alone in socket 2 (a 24C16 takes every bus address).
mcu::BenchOptions alone_in_socket_2(std::string_view kind) {
    mcu::BenchOptions options;
    options.chips = {};
    options.chips[2] = devices::find_chip_kind(kind).value();
    return options;
}

// Each byte holds the low byte of its own address: a byte that moved, or a
// read from elsewhere, shows where it came from.
std::vector<std::uint8_t> addresses_image(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    std::iota(image.begin(), image.end(), std::uint8_t{0});
    return image;
}

// Addresses whose byte differs from `before`.
std::vector<std::size_t> changed(std::span<const std::uint8_t> now, const std::vector<std::uint8_t> &before) {
    std::vector<std::size_t> out;
    for (std::size_t a = 0; a < before.size(); ++a) {
        if (now[a] != before[a]) {
            out.push_back(a);
        }
    }
    return out;
}

class A24c02InSocket2 : public BootedBench {
protected:
    A24c02InSocket2() : BootedBench(alone_in_socket_2("24c02")) {}
};

TEST_F(A24c02InSocket2, SelectWriteDumpAndBankEraseAsTheFirmwareDoesThem) {
    auto &b = bench();
    devices::Eeprom24 &chip = *b.chip(2);
    std::vector<std::uint8_t> image = addresses_image(chip.kind().size);
    chip.load(image);

    // Selecting only records the bank: no bus traffic.
    EXPECT_EQ(type_keys(b, "12"), console::bank_selection_seen(2));
    EXPECT_TRUE(chip_transfers(b).empty());

    // Address 5 goes out as 00 05: the chip takes 00 as its address, then
    // 05 and the data as two bytes to store from there.
    EXPECT_EQ(type_keys(b, "35\rA"), "3" + kAddressPrompt + "5\r" + kDataPrompt + "A" +
                                         console::byte_written(2, 5, 0x41) + console::back_to_menu(2));
    image[0] = 0x05;
    image[1] = 0x41;
    EXPECT_EQ(changed(chip.contents(), addresses_image(image.size())), (std::vector<std::size_t>{0, 1}));
    EXPECT_TRUE(std::ranges::equal(chip.contents(), image));

    // Address 300 (01 2C) lands at 1, inside the first 8-byte page.
    EXPECT_EQ(type_keys(b, "3300\rB"), "3" + kAddressPrompt + "300\r" + kDataPrompt + "B" +
                                           console::byte_written(2, 300, 0x42) + console::back_to_menu(2));
    image[1] = 0x2C;
    image[2] = 0x42;
    EXPECT_TRUE(std::ranges::equal(chip.contents(), image));

    // Each read sends 00 and the address's low byte (taken as a data byte
    // and dropped at the repeated START), so every address reads byte 1.
    std::string dump = "5" + kDumpStartPrompt + "0\r" + kDumpEndPrompt + "17\r" + console::dump_head(2, 0, 17);
    for (int i = 0; i < 18; ++i) {
        dump += "2C " + (i == 15 ? console::dump_row_break(16) : std::string());
    }
    EXPECT_EQ(type_keys(b, "50\r17\r"), dump + console::back_to_menu(2));
    EXPECT_TRUE(std::ranges::equal(chip.contents(), image)) << "the reads wrote nothing";

    // The erase's 256 pages go out as high bytes 00..1F: they reach the
    // first 32 bytes, each page write rolling over its 8-byte page until
    // only 0xFF is left; the rest of the chip keeps what it held.
    const std::size_t before = chip_transfers(b).size();
    EXPECT_EQ(type_keys(b, "2"), "2" + console::erasing_bank(2) + console::bank_erased() + console::back_to_menu(2));
    std::fill_n(image.begin(), 32, 0xFF);
    EXPECT_TRUE(std::ranges::equal(chip.contents(), image));
    const auto transfers = chip_transfers(b);
    const auto pages = std::count_if(transfers.begin() + static_cast<std::ptrdiff_t>(before), transfers.end(),
                                     [](const devices::EepromTransfer &t) { return t.data.size() == 32; });
    EXPECT_EQ(pages, 256);
    // To the chip even the console's byte writes were writes of two bytes.
    EXPECT_EQ(chip.stats().page_writes, 258u);
    EXPECT_EQ(chip.stats().byte_writes, 0u);
    EXPECT_FALSE(any_not_honoured(b)) << reports_text(b);
}

// Every small kind alone in socket 2: a byte written to 4096 (10 00) lands
// at 0x10 of the block bank 2 reaches, after a 00; a dump reads that block's
// byte 1 at every address; a bank erase clears the block's first 32 bytes.
TEST(SmallChips, AWriteADumpAndABankEraseOnEachKind) {
    struct Case {
        const char *kind;
        std::size_t block; // first address of the block bank 2 reaches
    };
    const Case cases[] = {
        {"24c01", 0x000}, {"24c02", 0x000}, {"24c04", 0x000}, {"24c08", 0x200}, {"24c16", 0x200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        auto b = make_bench(alone_in_socket_2(c.kind));
        ASSERT_TRUE(b);
        ASSERT_NO_FATAL_FAILURE(boot(*b));
        devices::Eeprom24 &chip = *b->chip(2);
        // The block's number in the high bits of each byte, so a read shows the block it came from.
        std::vector<std::uint8_t> image = addresses_image(chip.kind().size);
        for (std::size_t a = 0; a < image.size(); ++a) {
            image[a] = static_cast<std::uint8_t>(image[a] + (a >> 8 << 5));
        }
        chip.load(image);
        type_keys(*b, "12");

        EXPECT_EQ(type_keys(*b, "34096\rA"), "3" + kAddressPrompt + "4096\r" + kDataPrompt + "A" +
                                                 console::byte_written(2, 4096, 0x41) + console::back_to_menu(2));
        image[c.block + 0x10] = 0x00;
        image[c.block + 0x11] = 0x41;
        EXPECT_TRUE(std::ranges::equal(chip.contents(), image));

        const std::string byte_1 = eeprom::text::hex(image[c.block + 1], 2) + " ";
        EXPECT_EQ(type_keys(*b, "50\r1\r"), "5" + kDumpStartPrompt + "0\r" + kDumpEndPrompt + "1\r" +
                                                console::dump_head(2, 0, 1) + byte_1 + byte_1 +
                                                console::back_to_menu(2));

        EXPECT_EQ(type_keys(*b, "2"),
                  "2" + console::erasing_bank(2) + console::bank_erased() + console::back_to_menu(2));
        std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(c.block), 32, 0xFF);
        EXPECT_TRUE(std::ranges::equal(chip.contents(), image));
        EXPECT_FALSE(any_not_honoured(*b)) << reports_text(*b);
    }
}

} // namespace
} // namespace tolvenor::system_test
