// Each fault the bench can inject, against the console's operations: what
// the console says, that the next key is answered as usual, and that the
// chip changed only where a confirmed operation (or the documented failure
// of one) changed it.
//
// Bank 2 is selected and holds a pattern of its own before each operation.
// Chip faults count transfers from the operation's start (nothing before it
// touches the bus); `at=` times and terminal `after=` counts in a row are
// taken from the operation's start as well.
#include <algorithm>
#include <array>
#include <iostream>
#include <random>

#include "bench_fixture.h"
#include "tolvenor/support/bytes_text.h"

namespace tolvenor::system_test {
namespace {

using namespace std::string_literals;

constexpr int kBank = 2;
constexpr std::size_t kSize = devices::kBenchChip.size;
constexpr std::size_t kPage = devices::kBenchChip.page_size;
using Image = std::array<std::uint8_t, kSize>;

Image pattern() {
    Image image{};
    for (std::size_t a = 0; a < kSize; ++a) {
        image[a] = static_cast<std::uint8_t>(a * 7 + (a >> 8) + 3);
    }
    return image;
}

enum class Op { Select, Write, ByteErase, BankErase, Dump };
constexpr const char *kOpName[] = {"select", "write", "byte erase", "bank erase", "dump"};
constexpr const char *kOpKeys[] = {"12", "3100\rA", "4100\r", "2", "5100\r103\r"};

// What the chip may hold after the operation.
enum class After {
    Unchanged,     // the pattern
    Byte,          // the pattern but `byte` at address 100
    Erased,        // all 0xFF
    ErasedPrefix,  // pages before some page hold 0xFF, the rest the pattern
    PageCut,       // pages before the cut page 0xFF when erasing; the cut page
                   // holds the power cut's values; the rest the pattern
    Removed,       // the socket is empty
    FreshWithByte, // a chip fresh from the reel with `byte` at address 100
};

struct Row {
    const char *fault;
    Op op;
    std::vector<std::string> says; // each appears in the console's reply, in order
    After after;
    std::uint8_t byte = 0;
    bool chip_present = true;   // chip 2 in its socket when the bench starts
    bool reboots = false;       // the board restarts (power cut)
    const char *next = "9";     // the next key
    std::string next_says = ""; // what it is answered with (default: invalid key and the menu)
};

std::ostream &operator<<(std::ostream &os, const Row &r) {
    return os << r.fault << " / " << kOpName[static_cast<int>(r.op)];
}

const std::string kWriteFailed = console::byte_write_failed(2, 100, 0x41);
const std::string kWriteDone = console::byte_written(2, 100, 0x41);
const std::string kEraseByteFailed = console::byte_erase_failed(2, 100);
const std::string kEraseByteDone = console::byte_erased(2, 100);
const std::string kBankFailed = console::bank_erase_failed(2);
const std::string kBankDone = console::bank_erased();
const std::string kBannerStart = console::kBannerStart + console::kBannerMarker; // the board restarted
const std::string kDumpHead = "\n\r0064 ";

constexpr auto escape = tolvenor::support::escape_bytes;

class FaultMatrix : public ::testing::TestWithParam<Row> {};

TEST_P(FaultMatrix, ConsoleAnswersAndChipChangesOnlyAsReported) {
    const Row &row = GetParam();
    mcu::BenchOptions options;
    if (!row.chip_present) {
        options.chips[kBank] = std::nullopt;
    }
    options.fault_seed = 11;
    auto bench = make_bench(options);
    ASSERT_TRUE(bench);
    auto &b = *bench;
    const Image before = pattern();
    if (row.chip_present) {
        b.chip(kBank)->load(before);
    }
    boot(b);
    type_keys(b, "12");

    mcu::Fault fault = mcu::parse_fault(row.fault);
    if (fault.at) {
        *fault.at += b.now();
    }
    if (fault.after && fault.chip < 0) {
        *fault.after += b.serial_input().size();
    }
    b.add_fault(fault);

    const std::size_t sent_before = b.serial_output().size();
    type_keys(b, kOpKeys[static_cast<int>(row.op)]);
    if (row.reboots) { // the restarted firmware is silent for its first second
        b.run_for(1'100_ms);
        b.run_until_quiet(20_ms, 200_ms);
    }
    const std::string reply = b.serial_text().substr(sent_before);
    std::size_t from = 0;
    for (const std::string &s : row.says) {
        const std::size_t at = reply.find(s, from);
        EXPECT_NE(at, std::string::npos) << "missing \"" << escape(s) << "\" in \"" << escape(reply) << '"';
        if (at != std::string::npos) {
            from = at + s.size();
        }
    }
    if (row.reboots) {
        EXPECT_EQ(b.power_cuts(), 1u);
        EXPECT_TRUE(reply.ends_with(menu())) << escape(reply);
    } else {
        EXPECT_EQ(b.power_cuts(), 0u);
        EXPECT_EQ(reply.find(kBannerStart), std::string::npos) << "the board restarted";
    }

    // The console's own account of the operation, for the record.
    std::cout << "[matrix] " << row.fault << " | " << kOpName[static_cast<int>(row.op)] << " | "
              << escape(reply.substr(0, reply.rfind("\n\r\n\rMenu principal"))) << '\n';

    const int menu_bank = row.reboots ? 8 : kBank;
    const std::string next_says = row.next_says.empty()
                                      ? std::string(row.next) + console::kInvalidOption + kBlank + menu(menu_bank)
                                      : row.next_says;
    EXPECT_EQ(type_keys(b, row.next), next_says);

    devices::Eeprom24 *chip = b.chip(kBank);
    if (row.after == After::Removed) {
        EXPECT_EQ(chip, nullptr);
    } else {
        ASSERT_NE(chip, nullptr);
        const auto now = chip->contents();
        Image want = before;
        switch (row.after) {
        case After::Unchanged: break;
        case After::Byte: want[100] = row.byte; break;
        case After::Erased: want.fill(0xFF); break;
        case After::FreshWithByte:
            want.fill(0xFF);
            want[100] = row.byte;
            break;
        case After::ErasedPrefix:
        case After::PageCut: {
            // The first page that does not hold 0xFF is where the erase stopped.
            std::size_t stop = 0;
            while (stop < kSize &&
                   std::all_of(now.begin() + stop, now.begin() + stop + kPage, [](auto v) { return v == 0xFF; })) {
                stop += kPage;
            }
            if (row.op == Op::BankErase) {
                std::fill(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(stop), 0xFF);
            } else {
                stop = 96; // the page of address 100
            }
            if (row.after == After::PageCut) {
                ASSERT_LT(stop, kSize);
                std::mt19937_64 rng(11);
                for (std::size_t i = 0; i < kPage; ++i) {
                    want[stop + i] = static_cast<std::uint8_t>(rng());
                }
            }
            break;
        }
        case After::Removed: break;
        }
        const auto diff = std::mismatch(want.begin(), want.end(), now.begin());
        EXPECT_EQ(diff.first, want.end()) << "first difference at address " << (diff.first - want.begin()) << ": "
                                          << int(*diff.second) << " where " << int(*diff.first) << " was expected";
    }
    EXPECT_FALSE(b.stuck_in()) << *b.stuck_in();
    EXPECT_FALSE(any_not_honoured(b)) << reports_text(b);
}

std::vector<Row> rows() {
    const std::string unknown_key = "9" + console::kInvalidOption + kBlank + menu(kBank);
    return {
        // select: no bus traffic, so a chip fault changes nothing
        {"remove:chip=2,at=0ms", Op::Select, {console::bank_selected(2)}, After::Removed},
        {"framing:after=1", Op::Select, {console::bank_selected(2)}, After::Unchanged},
        // A break right behind a key replaces it in the one-character
        // mailbox: the '1' is lost, the break's zero byte is an invalid menu
        // key, and the bank digit typed next reaches the menu as a key of
        // its own (here '2': a bank erase nobody asked for).
        {"break:after=1",
         Op::Select,
         {"1\x00"s + console::kInvalidOption, "2" + console::erasing_bank(2), kBankDone},
         After::Erased},

        // byte write
        {"nack-data:chip=2,after=0", Op::Write, {kWriteFailed}, After::Unchanged},
        {"never-ready:chip=2,after=0", Op::Write, {kWriteFailed}, After::Unchanged},
        {"remove:chip=2,after=0", Op::Write, {kWriteFailed}, After::Removed},
        {"remove:chip=2,after=1", Op::Write, {kWriteFailed}, After::Removed},
        {"insert:chip=2,at=0ms", Op::Write, {kWriteDone}, After::FreshWithByte, 0x41, false},
        {"sda-low:chip=2,after=0", Op::Write, {kWriteFailed}, After::Unchanged},
        {"scl-low:chip=2,after=0", Op::Write, {kWriteFailed}, After::Unchanged},
        {"power-cut:chip=2,after=0",
         Op::Write,
         {console::kDataPrompt + "A", kBannerStart},
         After::PageCut,
         0,
         true,
         true},
        {"framing:after=5", Op::Write, {kWriteDone}, After::Byte, 0x41},
        {"noise:after=5", Op::Write, {kWriteDone}, After::Byte, 0x41},
        // The break replaces the Enter that ends the address: the dialogue
        // still waits for it, and drops the zero byte and the data key.
        {"break:after=5",
         Op::Write,
         {"100\r\x00"s + "A"},
         After::Unchanged,
         0,
         true,
         false,
         "\r",
         "\r" + console::kDataPrompt},

        // byte erase
        {"nack-data:chip=2,after=0", Op::ByteErase, {kEraseByteFailed}, After::Unchanged},
        {"never-ready:chip=2,after=0", Op::ByteErase, {kEraseByteFailed}, After::Unchanged},
        {"remove:chip=2,after=0", Op::ByteErase, {kEraseByteFailed}, After::Removed},
        {"sda-low:chip=2,after=0,bits=3", Op::ByteErase, {kEraseByteFailed}, After::Unchanged},
        {"power-cut:chip=2,after=0,seed=11", Op::ByteErase, {kBannerStart}, After::PageCut, 0, true, true},
        {"overrun:after=4,count=3", Op::ByteErase, {kEraseByteDone}, After::Byte, 0xFF},

        // bank erase
        {"nack-data:chip=2,after=0", Op::BankErase, {kBankFailed}, After::Unchanged},
        {"nack-data:chip=2,after=40", Op::BankErase, {kBankFailed}, After::ErasedPrefix},
        {"never-ready:chip=2,after=40", Op::BankErase, {kBankFailed}, After::ErasedPrefix},
        {"remove:chip=2,at=500ms", Op::BankErase, {kBankFailed}, After::Removed},
        {"scl-low:chip=2,at=300ms", Op::BankErase, {kBankFailed}, After::ErasedPrefix},
        {"power-cut:chip=2,after=0", Op::BankErase, {kBannerStart}, After::PageCut, 0, true, true},
        {"power-cut:chip=2,at=700ms", Op::BankErase, {kBannerStart}, After::PageCut, 0, true, true},
        // Four copies back to back: each echo holds the receive interrupt
        // for a character time, so they all land before the main loop runs
        // and only one erase follows.
        {"overrun:after=0,count=4", Op::BankErase, {"2222" + console::erasing_bank(2) + kBankDone}, After::Erased},

        // dump of 100..103
        {"remove:chip=2,after=2", Op::Dump, {kDumpHead + "BF C6 ?? ?? "}, After::Removed},
        {"sda-low:chip=2,after=0", Op::Dump, {kDumpHead + "?? C6 CD D4 "}, After::Unchanged},
        {"scl-low:chip=2,after=0", Op::Dump, {kDumpHead + "?? ?? ?? ?? "}, After::Unchanged},
        {"never-ready:chip=2,after=0", Op::Dump, {kDumpHead + "BF C6 CD D4 "}, After::Unchanged},
    };
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(rows()));

} // namespace
} // namespace tolvenor::system_test
