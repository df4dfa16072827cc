// What the firmware, written for 24C64 chips, does with the other kinds a
// bench user plugs in. It sends two address bytes for addresses 0..8191 and
// erases a bank as 256 pages of 32 bytes. A 24C32 ignores address bit 12, so
// 4096..8191 land on 0..4095; larger parts (64- and 128-byte pages) take
// every write where it is sent, and keep whatever lies above 8 KiB.
#include <algorithm>
#include <vector>

#include "bench_fixture.h"

namespace tolvenor::system_test {
namespace {

// One chip of each kind, kind k in socket k; the firmware's bank k.
mcu::BenchOptions one_of_each() {
    mcu::BenchOptions options;
    options.chips = {};
    for (std::size_t k = 0; k < devices::kTwoAddressByteKinds.size(); ++k) {
        options.chips[k] = devices::kTwoAddressByteKinds[k];
    }
    return options;
}

class ChipKinds : public BootedBench {
protected:
    ChipKinds() : BootedBench(one_of_each()) {}
};

TEST_F(ChipKinds, AWriteTo4096AndABankEraseOnEachKind) {
    struct Case {
        const char *kind;
        int bank;
        std::size_t lands;     // where the byte written to 4096 is stored
        const char *dump_of_0; // the dump of 0..1 afterwards
        std::size_t erased;    // bytes a bank erase sets to 0xFF, from 0
    };
    const Case cases[] = {
        {"24c32", 0, 0x0000, "0000 41 FF ", 4096},  {"24c64", 1, 0x1000, "0000 FF FF ", 8192},
        {"24c128", 2, 0x1000, "0000 FF FF ", 8192}, {"24c256", 3, 0x1000, "0000 FF FF ", 8192},
        {"24c512", 4, 0x1000, "0000 FF FF ", 8192},
    };
    auto &b = bench();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        devices::Eeprom24 &chip = *b.chip(c.bank);
        const std::string bank = std::to_string(c.bank);
        type_keys(b, "1" + bank);

        const std::string write = type_keys(b, "34096\rA");
        EXPECT_NE(write.find(console::byte_written(c.bank, 4096, 0x41)), std::string::npos) << write;
        EXPECT_EQ(chip.contents()[c.lands], 0x41);
        EXPECT_EQ(std::count(chip.contents().begin(), chip.contents().end(), 0x41), 1);
        const std::string low = type_keys(b, "50\r1\r");
        EXPECT_NE(low.find(c.dump_of_0), std::string::npos) << low;
        const std::string high = type_keys(b, "54096\r4097\r");
        EXPECT_NE(high.find("1000 41 FF "), std::string::npos) << "the byte reads back where it was written: " << high;

        // A pattern over the whole chip, then a bank erase.
        const std::vector<std::uint8_t> pattern(chip.kind().size, 0x5A);
        chip.load(pattern);
        EXPECT_EQ(type_keys(b, "2"),
                  "2" + console::erasing_bank(c.bank) + console::bank_erased() + kBlank + menu(c.bank));
        const auto contents = chip.contents();
        const auto first_kept = std::find_if(contents.begin(), contents.end(), [](auto v) { return v != 0xFF; });
        EXPECT_EQ(static_cast<std::size_t>(first_kept - contents.begin()), c.erased);
        EXPECT_TRUE(std::all_of(first_kept, contents.end(), [](auto v) { return v == 0x5A; }))
            << "above the first 8 KiB the chip keeps what it held";
    }
    EXPECT_FALSE(any_not_honoured(b)) << reports_text(b);
}

} // namespace
} // namespace tolvenor::system_test
