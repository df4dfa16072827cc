// The console's dialogue on the host: every transition, address completion,
// the dump and the menu, compared byte for byte as separate transmissions.
#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "console.h"
#include "console_power_up.h"
#include "eeprom_bank.h"
#include "host_bench.h"
#include "tolvenor/testing/console.h"

using hal_double::Chip;
using Sends = std::vector<std::string>;
using tolvenor::devices::Eeprom24;
using tolvenor::devices::operator""_ms;

namespace {

namespace console = tolvenor::testing::console;
using console::menu;

// The blank lines and the menu that end every dialogue, sent as two
// transmissions.
Sends back_to_menu(int bank) { return {console::kBlankLines, menu(bank)}; }

// The left list is taken by value, so the caller's own list stays as it was. Entries are appended
// and never merged, which keeps each transmission boundary visible to the comparisons below.
Sends operator+(Sends a, const Sends &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string &kAskAddress = console::kAddressPrompt;

// A chip whose reads of some addresses fail: it refuses the read address
// that follows those memory addresses, as a chip does when it is busy.
class FlakyChip final : public tolvenor::devices::I2cDevice {
public:
    // The wrapper attaches itself, not the inner chip, so every bus event passes through here
    // first and a read can be refused before chip_ hears of it.
    FlakyChip(uint8_t pins, std::set<uint16_t> bad) : chip_(hal_double::clock(), pins), bad_(std::move(bad)) {
        hal_double::bus().attach(*this);
    }
    // Detaching happens in the destructor body, which runs before the members are destroyed, so
    // the bus is not left with a pointer to a chip that is gone.
    ~FlakyChip() override { hal_double::bus().detach(*this); }
    Eeprom24 &chip() { return chip_; }

    uint8_t address() const override { return chip_.address(); }
    void on_start() override { chip_.on_start(); }
    bool on_address(uint8_t target, bool read) override {
        // A random read first writes the two address bytes and then sends the read address, so
        // pointer_ already holds the wanted cell here. With 18 in bad_, the bytes 00 and 12 make
        // pointer_ 18 and the read address after them is refused. Write addresses are passed on
        // whatever pointer_ holds, so polling and writes are unaffected.
        if (read && bad_.contains(pointer_)) {
            return false;
        }
        // Every address passed on to the chip starts a new count, so the next two written bytes
        // are taken as a memory address again.
        written_ = 0;
        return chip_.on_address(target, read);
    }
    bool on_write(uint8_t byte) override {
        // Only the first two bytes form the address, high byte first: 0x12 gives 0x1200, then 0x34
        // gives 0x1234. Later bytes are data and must leave pointer_ alone.
        if (written_ < 2) {
            pointer_ = static_cast<uint16_t>(written_ == 0 ? byte << 8 : pointer_ | byte);
        }
        written_++;
        return chip_.on_write(byte);
    }
    uint8_t on_read() override { return chip_.on_read(); }
    void on_master_ack(bool ack) override { chip_.on_master_ack(ack); }
    void on_stop() override { chip_.on_stop(); }

private:
    Eeprom24 chip_;
    // Memory addresses whose reads are refused, compared with the address last written and not
    // with one advanced by sequential reads.
    std::set<uint16_t> bad_;
    uint16_t pointer_ = 0;
    int written_ = 0;
};

class Console : public HostBench {
protected:
    // The console keeps its state in globals that outlive a test, so they are put back after the
    // bench is set up. Tests rely on this: the first menu test expects the menu without a bank
    // before it has touched banco.
    void SetUp() override {
        HostBench::SetUp();
        console_statics_power_up();
    }

    // Bank 3 holds its own address's low byte in every cell.
    void fill_counting(Eeprom24 &chip) {
        // The cast wraps every 256 cells, so address 0x1234 holds 0x34. A dumped byte therefore
        // shows which address it came from, except for addresses a multiple of 256 apart.
        std::vector<uint8_t> image(chip.kind().size);
        for (std::size_t i = 0; i < image.size(); i++) {
            image[i] = static_cast<uint8_t>(i);
        }
        chip.load(image);
    }

    // Feeds the keys one at a time, as received bytes, and returns only what they caused to be
    // sent. The record is cleared first but the console's state is not, so a dialogue can be split
    // over several calls.
    Sends type(const std::string &keys) {
        hal_double::clear_transmissions();
        for (const char c : keys) {
            trata_usart(static_cast<uint8_t>(c));
        }
        return hal_double::sends();
    }
};

// ---- Menu ------------------------------------------------------------------

TEST_F(Console, MenuWithAndWithoutABank) {
    hal_double::clear_transmissions();
    show_menu();
    banco = 5;
    show_menu();
    const Sends s = hal_double::sends();
    ASSERT_EQ(s.size(), 2u);
    // 8 stands for no bank, since the valid banks are 0 to 7.
    EXPECT_EQ(s[0], menu(8));
    EXPECT_EQ(s[0].size(), 151u);
    EXPECT_EQ(s[1], menu(5));
    EXPECT_EQ(s[1].size(), 152u);
    // The marker is 8 characters long, so a cut of 10 shows the two that follow it. Without a bank
    // the line break comes at once; with one, the digit pushes it along by one, which is also why
    // the lengths are 151 and 152.
    EXPECT_EQ(s[0].substr(s[0].find("selec.->"), 10), "selec.->\n\r");
    EXPECT_EQ(s[1].substr(s[1].find("selec.->"), 10), "selec.->5\n");
    // Sent as one transmission on huart2 with the 100 ms budget.
    const auto &calls = hal_double::transmit_calls();
    EXPECT_EQ(calls[0].huart, &huart2);
    EXPECT_EQ(calls[0].timeout, 100u);
    EXPECT_EQ(calls[0].status, HAL_OK);
}

// ---- The transition table, as sequences of keys from power-up --------------

struct Case {
    // Also becomes part of the test's name through case_name.
    const char *what;
    uint8_t bank;     // banco before the keys
    uint16_t address; // endereco before the keys
    std::string keys;
    Sends expected;
    // As the tables show, 0 is the menu, 1 waits for the bank key, 2 collects an address and 3
    // waits for the data byte.
    uint8_t state;     // maq_est after
    uint8_t operation; // opcao after
};

class ConsoleTable : public Console, public ::testing::WithParamInterface<Case> {};

TEST_P(ConsoleTable, SendsExactlyThisAndEndsInThisState) {
    const Case &c = GetParam();
    // Only bank 3 has a chip in these cases, so bank 6 serves as a valid bank with an empty socket
    // and bank 8 as no bank at all.
    Chip chip3(3);
    fill_counting(*chip3);
    banco = c.bank;
    endereco = c.address;
    EXPECT_EQ(type(c.keys), c.expected);
    EXPECT_EQ(maq_est, c.state);
    EXPECT_EQ(opcao, c.operation);
    // The slots are empty whenever an entry is not under way.
    if (maq_est != 2) {
        // The OR is zero only when all four slots are. A digit left behind would leak into the
        // next address entry.
        EXPECT_EQ(end1 | end2 | end3 | end4, 0);
    }
}

// Keys 3, 4 and 5 share state 2, so opcao has to remember which one asked for the address. Key 2
// acts at once and leaves opcao at 2 even though the console is back at the menu.
const Case kMenuKeys[] = {
    {"key 1 asks for the bank", 8, 0, "1", {console::kBankPrompt}, 1, 1},
    {"key 3 asks for an address", 8, 0, "3", {kAskAddress}, 2, 3},
    {"key 4 asks for an address", 8, 0, "4", {kAskAddress}, 2, 4},
    {"key 5 asks for the start", 8, 0, "5", {console::kDumpStartPrompt}, 2, 5},
    {"key 2 erases the bank", 3, 0, "2", Sends{console::erasing_bank(3), console::bank_erased()} + back_to_menu(3), 0,
     2},
};

// A single key settles the choice, with no terminator. Anything outside 0 to 7, line endings
// included, is refused and leaves banco as it was.
const Case kBankChoice[] = {
    {"bank 0", 8, 0, "10", Sends{console::kBankPrompt, console::bank_selected(0)} + back_to_menu(0), 0, 0},
    {"bank 5", 8, 0, "15", Sends{console::kBankPrompt, console::bank_selected(5)} + back_to_menu(5), 0, 0},
    {"bank 7", 2, 0, "17", Sends{console::kBankPrompt, console::bank_selected(7)} + back_to_menu(7), 0, 0},
    {"8 keeps no bank", 8, 0, "18", Sends{console::kBankPrompt, console::kInvalidBank} + back_to_menu(8), 0, 0},
    {"9 keeps bank 2", 2, 0, "19", Sends{console::kBankPrompt, console::kInvalidBank} + back_to_menu(2), 0, 0},
    {"a letter", 2, 0, "1b", Sends{console::kBankPrompt, console::kInvalidBank} + back_to_menu(2), 0, 0},
    {"carriage return", 2, 0, "1\r", Sends{console::kBankPrompt, console::kInvalidBank} + back_to_menu(2), 0, 0},
    {"line feed", 2, 0, "1\n", Sends{console::kBankPrompt, console::kInvalidBank} + back_to_menu(2), 0, 0},
};

// An empty entry falls back on endereco, and the range check still applies to it, so a leftover
// 9000 is refused again. In "39999\r312\r" the second entry must read as 12, not as a mix with the
// old nines. Backspace deletes nothing: it is dropped like any other key that is neither a digit
// nor a terminator.
const Case kAddressEntry[] = {
    {"digits then CR", 3, 0, "31234\r", {kAskAddress, console::kDataPrompt}, 3, 3},
    {"LF ends an entry too", 3, 0, "3100\n", {kAskAddress, console::kDataPrompt}, 3, 3},
    {"digits wait for the terminator", 3, 0, "3123", {kAskAddress}, 2, 3},
    {"other keys are dropped silently", 3, 0, "31a2\b3 \x7f", {kAskAddress}, 2, 3},
    {"8191 is accepted", 3, 0, "38191\r", {kAskAddress, console::kDataPrompt}, 3, 3},
    {"8192 is refused", 3, 0, "38192\r", Sends{kAskAddress, console::kInvalidAddress} + back_to_menu(3), 0, 0},
    {"9999 is refused", 3, 0, "49999\r", Sends{kAskAddress, console::kInvalidAddress} + back_to_menu(3), 0, 0},
    {"CR alone reuses the last address", 3, 8191, "3\r", {kAskAddress, console::kDataPrompt}, 3, 3},
    {"CR alone reuses a refused address", 3, 9000, "3\r",
     Sends{kAskAddress, console::kInvalidAddress} + back_to_menu(3), 0, 0},
    {"a refusal empties the slots", 3, 0, "39999\r312\r",
     Sends{kAskAddress, console::kInvalidAddress} + back_to_menu(3) + Sends{kAskAddress, console::kDataPrompt}, 3, 3},
    {"a dump start refused", 3, 0, "58192\r",
     Sends{console::kDumpStartPrompt, console::kInvalidAddress} + back_to_menu(3), 0, 0},
    {"a dump end refused", 3, 0, "516\r9000\r",
     Sends{console::kDumpStartPrompt, console::kDumpEndPrompt, console::kInvalidAddress} + back_to_menu(3), 0, 0},
};

// After the address, the next key is stored raw, whatever it is, so the LF of a CR LF pair is
// written as 0x0A. A byte erase needs no data and is already back at the menu when that LF
// arrives. The single 0 starts with endereco at 77 to show that a typed zero differs from an empty
// entry: cell 0 is erased, not cell 77.
const Case kWrites[] = {
    {"key A writes 0x41", 3, 0, "3100\rA",
     Sends{kAskAddress, console::kDataPrompt, console::byte_written(3, 100, 0x41)} + back_to_menu(3), 0, 0},
    {"key 5 writes 0x35", 3, 0, "38191\r5",
     Sends{kAskAddress, console::kDataPrompt, console::byte_written(3, 8191, 0x35)} + back_to_menu(3), 0, 0},
    {"CR LF: the LF is the data", 3, 0, "3100\r\n",
     Sends{kAskAddress, console::kDataPrompt, console::byte_written(3, 100, 0x0A)} + back_to_menu(3), 0, 0},
    {"byte erase", 3, 0, "4100\r", Sends{kAskAddress, console::byte_erased(3, 100)} + back_to_menu(3), 0, 0},
    {"byte erase, CR LF: the LF reaches the menu", 3, 0, "47\r\n",
     Sends{kAskAddress, console::byte_erased(3, 7)} + back_to_menu(3) + Sends{console::kInvalidOption} +
         back_to_menu(3),
     0, 0},
    {"leading zeros count as digits", 3, 0, "40042\r",
     Sends{kAskAddress, console::byte_erased(3, 42)} + back_to_menu(3), 0, 0},
    {"a fifth digit is dropped", 3, 0, "412345\r", Sends{kAskAddress, console::byte_erased(3, 1234)} + back_to_menu(3),
     0, 0},
    {"a single 0", 3, 77, "40\r", Sends{kAskAddress, console::byte_erased(3, 0)} + back_to_menu(3), 0, 0},
};

// Failed writes and erases are reported as failures, with the values.
const Case kFailures[] = {
    {"erase, no bank", 8, 0, "2", Sends{console::erasing_bank(8), console::bank_erase_failed(8)} + back_to_menu(8), 0,
     2},
    {"erase, no chip", 6, 0, "2", Sends{console::erasing_bank(6), console::bank_erase_failed(6)} + back_to_menu(6), 0,
     2},
    {"write, no bank", 8, 0, "35\rA",
     Sends{kAskAddress, console::kDataPrompt, console::byte_write_failed(8, 5, 0x41)} + back_to_menu(8), 0, 0},
    {"write, no chip", 6, 0, "3123\r~",
     Sends{kAskAddress, console::kDataPrompt, console::byte_write_failed(6, 123, 0x7E)} + back_to_menu(6), 0, 0},
    {"byte erase, no bank", 8, 0, "45\r", Sends{kAskAddress, console::byte_erase_failed(8, 5)} + back_to_menu(8), 0, 0},
    {"byte erase, no chip", 6, 0, "48191\r", Sends{kAskAddress, console::byte_erase_failed(6, 8191)} + back_to_menu(6),
     0, 0},
};

// Must stay above kDump16To33, which copies it: objects at namespace scope in one file are
// initialised from top to bottom.
const std::string kHead0010 = console::dump_table_head(0x10);

// Bank 3 from 16 to 33 on a chip holding each address's low byte: a row
// break and the label 0020 after the sixteenth byte.
const Sends kDump16To33 = {console::kDumpStartPrompt,
                           console::kDumpEndPrompt,
                           console::dump_title(3, 0x0010, 0x0021),
                           kHead0010,
                           "10 ",
                           "11 ",
                           "12 ",
                           "13 ",
                           "14 ",
                           "15 ",
                           "16 ",
                           "17 ",
                           "18 ",
                           "19 ",
                           "1A ",
                           "1B ",
                           "1C ",
                           "1D ",
                           "1E ",
                           "1F \n\r0020 ",
                           "20 ",
                           "21 "};

// Each byte is its own transmission, and the sixteenth of a row also carries the line break and
// the next label, even when the dump ends there. An end below the start gives the title and table
// head with no bytes. An empty end entry reuses the start, so "516\r\n" dumps address 16 alone.
const Case kDumps[] = {
    {"bank 3 from 16 to 33", 3, 0, "516\r33\r", kDump16To33 + back_to_menu(3), 0, 0},
    {"16 bytes end with the next label", 3, 0, "50\r15\r",
     Sends{console::kDumpStartPrompt,
           console::kDumpEndPrompt,
           console::dump_title(3, 0x0000, 0x000F),
           console::dump_table_head(0x0000),
           "00 ",
           "01 ",
           "02 ",
           "03 ",
           "04 ",
           "05 ",
           "06 ",
           "07 ",
           "08 ",
           "09 ",
           "0A ",
           "0B ",
           "0C ",
           "0D ",
           "0E ",
           "0F \n\r0010 "} +
         back_to_menu(3),
     0, 0},
    {"end equal to start", 3, 0, "5200\r200\r",
     Sends{console::kDumpStartPrompt, console::kDumpEndPrompt, console::dump_title(3, 0x00C8, 0x00C8),
           console::dump_table_head(0x00C8), "C8 "} +
         back_to_menu(3),
     0, 0},
    {"end below start", 3, 0, "5200\r199\r",
     Sends{console::kDumpStartPrompt, console::kDumpEndPrompt, console::dump_title(3, 0x00C8, 0x00C7),
           console::dump_table_head(0x00C8)} +
         back_to_menu(3),
     0, 0},
    {"CR LF after the start: the LF ends an empty end entry", 3, 0, "516\r\n",
     Sends{console::kDumpStartPrompt, console::kDumpEndPrompt, console::dump_title(3, 0x0010, 0x0010), kHead0010,
           "10 "} +
         back_to_menu(3),
     0, 0},
    {"CR LF after the end: the LF reaches the menu", 3, 0, "516\r16\r\n",
     Sends{console::kDumpStartPrompt, console::kDumpEndPrompt, console::dump_title(3, 0x0010, 0x0010), kHead0010,
           "10 "} +
         back_to_menu(3) + Sends{console::kInvalidOption} + back_to_menu(3),
     0, 0},
    {"no bank: every byte unreadable", 8, 0, "58190\r8191\r",
     Sends{console::kDumpStartPrompt, console::kDumpEndPrompt, console::dump_title(8, 0x1FFE, 0x1FFF),
           console::dump_table_head(0x1FFE), "?? ", "?? "} +
         back_to_menu(8),
     0, 0},
};

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique
// within a suite, so other characters become underscores and the index is added: "bank 0" at index
// 0 gives "bank_0_0". The cast matters because isalnum is undefined for negative values.
std::string case_name(const ::testing::TestParamInfo<Case> &info) {
    std::string name;
    for (const char *c = info.param.what; *c != '\0'; c++) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name + "_" + std::to_string(info.index);
}

// The index starts again at 0 in each table; the prefix keeps the suites apart and lets one table
// be run by itself.
INSTANTIATE_TEST_SUITE_P(MenuKeys, ConsoleTable, ::testing::ValuesIn(kMenuKeys), case_name);
INSTANTIATE_TEST_SUITE_P(BankChoice, ConsoleTable, ::testing::ValuesIn(kBankChoice), case_name);
INSTANTIATE_TEST_SUITE_P(AddressEntry, ConsoleTable, ::testing::ValuesIn(kAddressEntry), case_name);
INSTANTIATE_TEST_SUITE_P(Writes, ConsoleTable, ::testing::ValuesIn(kWrites), case_name);
INSTANTIATE_TEST_SUITE_P(Failures, ConsoleTable, ::testing::ValuesIn(kFailures), case_name);
INSTANTIATE_TEST_SUITE_P(Dumps, ConsoleTable, ::testing::ValuesIn(kDumps), case_name);

// ---- Beyond the transcript --------------------------------------------------

TEST_F(Console, EveryOtherMenuKeyIsInvalidAndChangesNothing) {
    banco = 4;
    endereco = 321;
    for (unsigned key = 0; key < 256; key++) {
        // These five keys start a dialogue or an erase. The other 251 must each end at the menu,
        // which is also what lets the next round start from there without a reset.
        if (key >= '1' && key <= '5') {
            continue;
        }
        SCOPED_TRACE(key);
        EXPECT_EQ(type(std::string(1, static_cast<char>(key))), Sends{console::kInvalidOption} + back_to_menu(4));
        EXPECT_EQ(maq_est, 0);
        EXPECT_EQ(opcao, 0);
    }
    EXPECT_EQ(banco, 4);
    EXPECT_EQ(endereco, 321);
}

TEST_F(Console, WritesAndErasesReachTheSelectedChip) {
    Chip chip(3);
    fill_counting(*chip);
    banco = 3;
    type("3100\rA");
    // The cell held 100 (0x64) before, so 0x41 can only come from the write.
    EXPECT_EQ(chip->peek(100), 0x41);
    EXPECT_EQ(dado, 0x41);
    type("4101\r");
    EXPECT_EQ(chip->peek(101), 0xFF);
    // A byte erase goes through dado as the value 0xFF. The neighbouring cell keeping its 102
    // shows that nothing beyond the named byte was touched.
    EXPECT_EQ(dado, 0xFF);
    EXPECT_EQ(chip->peek(102), 102);
    type("2");
    EXPECT_TRUE(std::all_of(chip->contents().begin(), chip->contents().end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(Console, NoBankMeansNoBusTraffic) {
    Chip chip(0); // the masked id of bank 8 would land here
    type("2");
    type("35\rA");
    type("45\r");
    type("50\r3\r");
    // An empty log means that not even a chip address was sent. Bank 8 masked to three bits would
    // be 0, and the write of A would then show up in cell 5 of the chip placed there.
    EXPECT_TRUE(hal_double::bus().log().empty());
    EXPECT_EQ(chip->peek(5), 0xFF);
}

TEST_F(Console, DumpPausesAfterEachGoodByteOnly) {
    FlakyChip flaky(3, {18});
    fill_counting(flaky.chip());
    banco = 3;
    type("516\r20\r");
    const auto &calls = hal_double::transmit_calls();
    // Prompts, header and table head come first; then one send per address.
    std::vector<const hal_double::Transmission *> bytes;
    for (const auto &t : calls) {
        // A plain byte such as "10 " is three characters long; the second test also catches a
        // failed read that carries a row break.
        if (t.bytes.size() == 3 || t.bytes.rfind("?? ", 0) == 0) {
            bytes.push_back(&t);
        }
    }
    // Addresses 16 to 20 give five sends. This has to stop the test on failure, because the lines
    // below index into the list.
    ASSERT_EQ(bytes.size(), 5u);
    EXPECT_EQ(bytes[2]->bytes, "?? ");
    // The gap runs from the end of one send to the start of the next, so the last byte has none to
    // measure. Index 2 is address 18, the failed read, where the gap covers little more than the
    // next read.
    for (std::size_t i = 0; i + 1 < bytes.size(); i++) {
        const auto gap = bytes[i + 1]->start - bytes[i]->end;
        if (i == 2) {
            EXPECT_LT(gap, 1_ms) << "no pause after a failed read";
        } else {
            EXPECT_GE(gap, 5_ms) << "after byte " << i;
        }
    }
}

// A failed read shows "??" and keeps the row's shape, even at a row's
// sixteenth address: the labels stay the addresses of the bytes after them.
TEST_F(Console, FailedReadsKeepTheTableShape) {
    // 18 lies inside a row, 31 is a row's sixteenth address and 32 opens the next row, so both
    // sides of a row break are covered.
    FlakyChip flaky(3, {18, 31, 32});
    fill_counting(flaky.chip());
    banco = 3;
    const Sends s = type("516\r33\r");
    // The same dump as a clean one, but "??" where the reads failed.
    Sends expected = kDump16To33 + back_to_menu(3);
    // Four sends precede the bytes (two prompts, title, table head), so address 16 sits at index
    // 4, 18 at 6 and 31 at 19. The explicit reference return type lets the assignments below
    // change the list itself and not a copy.
    const auto sent_for = [&expected](unsigned address) -> std::string & { return expected[4 + address - 0x10]; };
    sent_for(18) = "?? ";
    sent_for(31) = "?? \n\r0020 ";
    sent_for(32) = "?? ";
    EXPECT_EQ(s, expected);
}

TEST_F(Console, WholeBankDumpEndsWithLabel2000AndTakesOver41Seconds) {
    Chip chip(3);
    fill_counting(*chip);
    banco = 3;
    // The start is entered in a separate call, so its prompts are neither in the compared list nor
    // in the measured time.
    type("50\r");
    const auto t0 = hal_double::clock().now();
    const Sends s = type("8191\r");
    const auto elapsed = hal_double::clock().now() - t0;
    // Title and table head, one send for each of the 8192 bytes, then the blank lines and the
    // menu.
    ASSERT_EQ(s.size(), 2u + 8192u + 2u);
    EXPECT_EQ(s[0], console::dump_title(3, 0x0000, 0x1FFF));
    EXPECT_EQ(s[1], console::dump_table_head(0x0000));
    // The last address also ends a row, so the label shown is 0x2000, one past the highest address
    // the console accepts.
    EXPECT_EQ(s[2 + 8191], "FF \n\r2000 ");
    EXPECT_EQ(s[2 + 4095], "FF \n\r1000 ");
    // The pauses alone come to 8192 times 5 ms, or 40.96 s; reads and transmissions add to that.
    EXPECT_GE(elapsed, 8192 * 5_ms);
}

TEST_F(Console, UnknownStateFallsBackToTheMenu) {
    // 9 is none of the console's states. The key that arrives in it is used up by the recovery:
    // the menu is sent, but no bank prompt, although 1 would ask for a bank from state 0.
    maq_est = 9;
    banco = 1;
    EXPECT_EQ(type("1"), back_to_menu(1));
    EXPECT_EQ(maq_est, 0);
}

} // namespace
