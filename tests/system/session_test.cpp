// Whole console sessions, byte for byte, with the chips' contents checked
// behind the console's back.
#include "bench_fixture.h"

namespace tolvenor::system_test {
namespace {

using console::kAddressPrompt;

using Session = BootedBench;

// Keys reach the console as a user types them: "3100\rA" is option 3, address 100 closed by Enter,
// then the data key A, stored as its code 0x41. The reply is compared whole, so a missing or extra
// byte fails the test.
TEST_F(Session, SelectWriteDumpAndEraseAByte) {
    auto &b = bench();
    EXPECT_EQ(type_keys(b, "12"), console::bank_selection_seen(2));

    EXPECT_EQ(type_keys(b, "3100\rA"), "3" + kAddressPrompt + "100\r" + console::kDataPrompt + "A" +
                                           console::byte_written(2, 100, 0x41) + kBlank + menu(2));
    EXPECT_EQ(b.chip(2)->peek(100), 0x41);

    const std::string dump = type_keys(b, "5100\r101\r");
    EXPECT_NE(dump.find(console::dump_head(2, 100, 101)), std::string::npos) << dump;
    // Address 100 is 0064 in the dump, and the row starts at the first address asked for. 41 is
    // the byte just written; FF is address 101, still erased.
    EXPECT_NE(dump.find("0064 41 FF "), std::string::npos) << dump;

    EXPECT_EQ(type_keys(b, "4100\r"), "4" + kAddressPrompt + "100\r" + console::byte_erased(2, 100) + kBlank + menu(2));
    EXPECT_EQ(b.chip(2)->peek(100), 0xFF);
    EXPECT_FALSE(any_not_honoured(b)) << reports_text(b);
}

TEST_F(Session, InvalidKeysAndARejectedAddressChangeNothing) {
    auto &b = bench();
    for (char key : std::string("0689Z\r")) {
        const std::string k(1, key);
        EXPECT_EQ(type_keys(b, k), k + console::kInvalidOption + kBlank + menu()) << "key " << int(key);
    }
    // Banks run from 0 to 7, so 9 is refused and the menu that follows shows no bank digit.
    EXPECT_EQ(type_keys(b, "19"), "1" + console::kBankPrompt + "9" + console::kInvalidBank + kBlank + menu());
    EXPECT_EQ(type_keys(b, "13"), console::bank_selection_seen(3));
    // 8192 is one past the last address, 8191. The refusal comes right after Enter, before the
    // data prompt, so no data key is typed.
    EXPECT_EQ(type_keys(b, "38192\r"), "3" + kAddressPrompt + "8192\r" + console::kInvalidAddress + kBlank + menu(3));
    EXPECT_EQ(b.chip(3)->stats().page_writes + b.chip(3)->stats().byte_writes, 0u);
    EXPECT_FALSE(any_not_honoured(b)) << reports_text(b);
}

class SessionWithoutChip3 : public BootedBench {
protected:
    SessionWithoutChip3() : BootedBench(without_chip(3)) {}
    // Static because it runs to build the base class's argument, before the fixture object exists.
    // The nullopt leaves that one socket empty and the other options at their defaults.
    static mcu::BenchOptions without_chip(int socket) {
        mcu::BenchOptions options;
        options.chips[static_cast<std::size_t>(socket)] = std::nullopt;
        return options;
    }
};

TEST_F(SessionWithoutChip3, FailuresAreReportedWithoutBankOrWithAnAbsentChip) {
    auto &b = bench();
    // No bank selected: the driver refuses bank 8 before touching the bus.
    EXPECT_EQ(type_keys(b, "3100\rA"), "3" + kAddressPrompt + "100\r" + console::kDataPrompt + "A" +
                                           console::byte_write_failed(8, 100, 0x41) + kBlank + menu());
    EXPECT_TRUE(chip_transfers(b).empty());

    type_keys(b, "13");
    EXPECT_EQ(type_keys(b, "3100\rA"), "3" + kAddressPrompt + "100\r" + console::kDataPrompt + "A" +
                                           console::byte_write_failed(3, 100, 0x41) + kBlank + menu(3));
    EXPECT_EQ(type_keys(b, "4100\r"),
              "4" + kAddressPrompt + "100\r" + console::byte_erase_failed(3, 100) + kBlank + menu(3));
    const std::string erase = type_keys(b, "2");
    EXPECT_NE(erase.find(console::bank_erase_failed(3)), std::string::npos) << erase;
    EXPECT_EQ(erase.find(console::bank_erased()), std::string::npos) << erase;
    // With the socket empty nothing answers on the bus, so the transfers logged must show an
    // unacknowledged address.
    for (const auto &t : chip_transfers(b)) {
        EXPECT_FALSE(t.address_acked);
    }
    EXPECT_FALSE(any_not_honoured(b)) << reports_text(b);
}

TEST_F(Session, BankEraseFillsTheChipWithPageWritesAtBusSpeed) {
    auto &b = bench();
    // Filled with a value other than 0xFF, so that a byte the erase skipped shows up.
    std::vector<std::uint8_t> junk(devices::kBenchChip.size, 0x5A);
    b.chip(4)->load(junk);
    type_keys(b, "14");
    // The count so far is also the index of the erase's first transfer in the later log.
    const std::size_t before = chip_transfers(b).size();
    const std::string out = type_keys(b, "2");
    EXPECT_EQ(out, "2" + console::erasing_bank(4) + console::bank_erased() + kBlank + menu(4));
    for (auto byte : b.chip(4)->contents()) {
        ASSERT_EQ(byte, 0xFF);
    }
    // 8192 bytes in pages of 32 make 256 page writes.
    EXPECT_EQ(b.chip(4)->stats().page_writes, 256u);

    const auto transfers = chip_transfers(b);
    // Must come before the indexing below, which needs at least one transfer past the old count.
    ASSERT_GT(transfers.size(), before);
    const Nanos took = transfers.back().end - transfers[before].start;
    // Each page: START, three address bytes and 32 data bytes of 9 bits at
    // 10 us, then the write cycle, polled by probes.
    const double expected = 256 * (35 * 9 * 10e3 + 5e6);
    // One page takes 35 * 9 * 10 us = 3.15 ms on the bus plus 5 ms of write cycle, so 256 pages
    // take about 2.09 s. The 3% leaves some 0.24 ms a page for what the sum omits, such as the
    // STOP and the last probe's overrun.
    EXPECT_NEAR(static_cast<double>(took), expected, 0.03 * expected);
    EXPECT_FALSE(any_not_honoured(b)) << reports_text(b);
}

} // namespace
} // namespace tolvenor::system_test
