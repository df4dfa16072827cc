// The menu client's pure parts: the pacing state machine, the dump parser,
// ranges, file formats, patterns and the wrap-around finder.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console_text.h"
#include "dump_parser.h"
#include "exchange.h"
#include "image_file.h"
#include "patterns.h"
#include "range.h"
#include "script.h"
#include "tolvenor/testing/console.h"

using namespace tolvenor::eeprom;
using namespace std::chrono_literals;
using Cells = std::vector<std::optional<std::uint8_t>>;

namespace {

// The text a restarting board prints. The tests put it before an echo, in the middle of a reply or
// inside a dump to stand for a reset at that moment.
const std::string kBanner = tolvenor::testing::console::banner();

// One exchange: `key` goes out, `chunks` come in one by one, and `replies` are alternatives of
// which the board sends one. `which` is the index of the alternative that arrived, so 1 means the
// second text matched.
struct ExchangeCase {
    const char *name;
    std::uint8_t key;
    std::vector<std::string> replies;
    std::vector<std::string> chunks;
    Heard expected;
    std::size_t which;
    // Bytes fed after the end of the matched reply. They must survive, as they belong to whatever
    // the board says next.
    std::string leftover;
};

TEST(Exchange, PacesOnEchoAndReply) {
    const std::string ok = text::byte_written(2, 100, 0x0D) + text::back_to_menu(2);
    const std::string bad = text::byte_write_failed(2, 100, 0x0D) + text::back_to_menu(2);
    // The carriage return case shows why the echo is taken off first. The chunk "\r\n\rDado" is
    // one echo byte plus the first six bytes of the reply, so the second chunk starts at
    // `ok.substr(6)`. Success and failure texts are offered together, and the match must wait
    // until the bytes single one out. A tail that could still grow into the banner stays Pending
    // rather than Unexpected.
    const std::vector<ExchangeCase> cases = {
        {"digit: the echo alone", '7', {""}, {"7"}, Heard::Done, 0, ""},
        {"nothing yet", '7', {""}, {}, Heard::Pending, 0, ""},
        {"wrong echo", '7', {""}, {"8"}, Heard::Unexpected, 0, ""},
        {"CR as data, reply in pieces", 0x0D, {ok, bad}, {"\r\n\rDado", ok.substr(6)}, Heard::Done, 0, ""},
        {"failure text is the second reply", 0x0D, {ok, bad}, {"\r" + bad}, Heard::Done, 1, ""},
        {"prompt not finished", '3', {std::string(text::kAddressPrompt)}, {"3\n\r\n\rEntre"}, Heard::Pending, 0, ""},
        {"bytes after the reply are kept",
         '5',
         {std::string(text::kDumpStartPrompt)},
         {"5" + std::string(text::kDumpStartPrompt) + "xy"},
         Heard::Done,
         0,
         "xy"},
        {"other text", '3', {std::string(text::kAddressPrompt)}, {"3\n\rOpcao invalida!!!"}, Heard::Unexpected, 0, ""},
        {"reset cuts the reply short",
         '3',
         {std::string(text::kAddressPrompt)},
         {"3\n\r\n\rEnt", kBanner},
         Heard::Reset,
         0,
         ""},
        {"reset before the echo", '3', {std::string(text::kAddressPrompt)}, {kBanner}, Heard::Reset, 0, ""},
        {"banner on its way",
         '3',
         {std::string(text::kAddressPrompt)},
         {"3\n\r\n\rEnt\r\n\r\n---"},
         Heard::Pending,
         0,
         ""},
        {"0x1D and 0xFF are bytes like any", 0xFF, {"\n\rx"}, {"\xFF\n\rx"}, Heard::Done, 0, ""},
    };
    for (const auto &c : cases) {
        // The limits are the echo's, then the reply's, both in time the caller supplies. No
        // `check` is made here, so the states below come from the bytes alone.
        Exchange ex(c.key, c.replies, {1s, 2s}, Clock::time_point{});
        for (const auto &chunk : c.chunks) {
            ex.feed(chunk);
        }
        EXPECT_EQ(ex.state(), c.expected) << c.name;
        // An index and a remainder have a meaning only once a reply has matched, so the other
        // outcomes are judged by state alone.
        if (c.expected == Heard::Done) {
            EXPECT_EQ(ex.which(), c.which) << c.name;
            EXPECT_EQ(ex.leftover(), c.leftover) << c.name;
        }
    }
}

// Time is passed in rather than waited for. With limits of 1 s and 2 s, the probes sit just on
// either side: 900 and 1100 ms for the echo, 1500 and 2100 ms for the reply.
TEST(Exchange, DeadlinesTellNoEchoFromNoReply) {
    const Clock::time_point t0{};
    Exchange silent('3', {"x"}, {1s, 2s}, t0);
    EXPECT_EQ(silent.check(t0 + 900ms), Heard::Pending);
    EXPECT_EQ(silent.check(t0 + 1100ms), Heard::NoEcho);

    Exchange echoed('3', {"xyz"}, {1s, 2s}, t0);
    // The echo and one byte of "xyz" have arrived. That lifts the echo limit, so 1500 ms is still
    // Pending, but a reply that has merely begun does not count as one when its own limit passes.
    echoed.feed("3x");
    EXPECT_EQ(echoed.check(t0 + 1500ms), Heard::Pending);
    EXPECT_EQ(echoed.check(t0 + 2100ms), Heard::NoReply);

    Exchange done('3', {"x"}, {1s, 2s}, t0);
    done.feed("3x");
    // Done is final: a check long after both limits must not turn a finished exchange into a
    // timeout.
    EXPECT_EQ(done.check(t0 + 10s), Heard::Done);
}

// Builds the text of a whole dump, from its head to the returning menu. `cells` needs at least one
// entry, because the last address is first + size - 1 in unsigned arithmetic and would wrap for an
// empty list at address 0.
std::string dump_text(int bank, unsigned first, const std::vector<std::string> &cells) {
    std::string s = text::dump_head(bank, first, first + static_cast<unsigned>(cells.size()) - 1);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        s += cells[i] + " ";
        // Rows are counted from `first`, not from a multiple of sixteen. The break carries the
        // address of the next cell: with first = 5, the sixteenth cell (i = 15) is followed by
        // label 5 + 15 + 1 = 21.
        if ((i + 1) % 16 == 0) {
            s += text::dump_row_break(first + static_cast<unsigned>(i) + 1);
        }
    }
    return s + text::back_to_menu(bank);
}

TEST(DumpParser, ReadsCellsRowsAndUnreadable) {
    std::vector<std::string> cells;
    for (int i = 0; i < 35; ++i) {
        // The values 0, 7, 14 up to 238 are all different, so a parser that slips by one cell is
        // caught by the checks below.
        cells.push_back(text::hex(static_cast<unsigned>(i * 7) & 0xFF, 2));
    }
    cells[16] = "??"; // a row's first cell unreadable: the labels go on as before
    cells[31] = "??"; // and a row's last
    const std::string all = dump_text(3, 5, cells);
    // Single bytes split every token, sevens cut at shifting places, and the last size feeds
    // everything at once. The 35 cells make two full rows and a third of three cells.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, all.size()}) {
        DumpParser p(3, 5, 39);
        for (std::size_t at = 0; at < all.size(); at += chunk) {
            p.feed(all.substr(at, chunk));
        }
        ASSERT_EQ(p.state(), Heard::Done) << "chunks of " << chunk;
        // Fatal on purpose: the lines below index up to cell 34 and would read out of bounds in a
        // shorter vector.
        ASSERT_EQ(p.cells().size(), 35u);
        EXPECT_EQ(p.cells()[0], std::optional<std::uint8_t>(0));
        EXPECT_EQ(p.cells()[1], std::optional<std::uint8_t>(7));
        EXPECT_FALSE(p.cells()[16].has_value());
        EXPECT_FALSE(p.cells()[31].has_value());
        EXPECT_EQ(p.cells()[34], std::optional<std::uint8_t>((34 * 7) & 0xFF));
    }
}

TEST(DumpParser, ExactMultipleOfSixteenAndSingleByte) {
    std::vector<std::string> sixteen(16, "AB");
    DumpParser p(0, 0, 15);
    p.feed(dump_text(0, 0, sixteen));
    EXPECT_EQ(p.state(), Heard::Done);
    // The last row break carries the label after the end: 0010.
    EXPECT_NE(p.heard().find("\n\r0010 \n\r\n\r"), std::string::npos);

    // First and last address are equal and lie at the chip's end, so this covers a range of one
    // cell and the highest address together.
    DumpParser one(7, 8191, 8191);
    one.feed(dump_text(7, 8191, {"00"}));
    EXPECT_EQ(one.state(), Heard::Done);
    EXPECT_EQ(one.cells().size(), 1u);
}

TEST(DumpParser, TellsWrongTextAndResets) {
    const std::string good = dump_text(1, 0, {"12", "34", "56"});
    struct Case {
        const char *name;
        std::string text;
        Heard expected;
    };
    // Announces addresses 0 to 2, so the parser expects exactly three cells. Menu text in the
    // place of the third is therefore an error and not an early end.
    const std::string head = text::dump_head(1, 0, 2);
    const std::vector<Case> cases = {
        {"other bank in the header", dump_text(2, 0, {"12", "34", "56"}), Heard::Unexpected},
        {"lower-case hex", head + "1a ", Heard::Unexpected},
        {"a cell too few (menu early)", head + "12 34 " + text::back_to_menu(1), Heard::Unexpected},
        {"reset in the middle", head + "12 " + kBanner, Heard::Reset},
        {"half a cell", head + "1", Heard::Pending},
        {"all of it", good, Heard::Done},
        // Found by fuzzing: a tail ending in CR (the banner's first byte) was
        // Pending when fed whole, Unexpected when fed in pieces.
        {"junk, then text ending in CR", "\xC8" + head.substr(0, 53), Heard::Unexpected},
    };
    for (const auto &c : cases) {
        DumpParser whole(1, 0, 2);
        whole.feed(c.text);
        EXPECT_EQ(whole.state(), c.expected) << c.name;
        // How the bytes are cut must not change the verdict. A cell with its space is three
        // characters, so pieces of four cut the cells at a different place each time.
        DumpParser pieces(1, 0, 2);
        for (std::size_t at = 0; at < c.text.size(); at += 4) {
            pieces.feed(std::string_view(c.text).substr(at, 4));
        }
        EXPECT_EQ(pieces.state(), c.expected) << c.name << ", in pieces of 4";
    }
}

TEST(Range, Parses) {
    struct Case {
        const char *text;
        std::optional<Range> expected;
    };
    // Both ends are inclusive, so 8191 is the last address of an 8192-byte chip and 8192 is
    // refused. An omitted start means 0, an omitted end means the last address, and a lone number
    // is a range of one. The last entry does not even fit in 32 bits.
    const std::vector<Case> cases = {
        {"0:8191", Range{0, 8191}},    {"0x100:0x1FF", Range{256, 511}}, {"100", Range{100, 100}},
        {":15", Range{0, 15}},         {"8000:", Range{8000, 8191}},     {"0X10:0x10", Range{16, 16}},
        {"5:4", std::nullopt},         {"0:8192", std::nullopt},         {"abc", std::nullopt},
        {"0x:5", std::nullopt},        {"-1:5", std::nullopt},           {"1:2:3", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto &c : cases) {
        // Fresh for each case, so that a message left by an earlier refusal cannot pass for this
        // one's.
        std::string error;
        const auto r = parse_range(c.text, 8192, error);
        EXPECT_EQ(r, c.expected) << c.text;
        if (!c.expected) {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
}

TEST(ImageFile, IntelHexRoundTripKeepsGapsAndAddresses) {
    Image img;
    img.origin = 0x1FF0 - 13; // records cut at 0x1FF0, ending at 0x1FF6
    for (int i = 0; i < 40; ++i) {
        img.bytes.emplace_back(static_cast<std::uint8_t>(i * 13));
    }
    img.bytes[5].reset(); // unreadable: left out
    // Twenty bytes end at 0x1FF6. All forty would run to 0x200A, beyond the 8192 bytes that the
    // parser is told to accept.
    img.bytes.resize(20);
    const std::string text = format_intel_hex(img);
    const auto back = parse_intel_hex(text, 0, 8192);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->origin, img.origin);
    // The comparison covers the empty optional at index 5 too: the gap has to come back as a gap,
    // not as 0xFF or 0.
    EXPECT_EQ(back->bytes, img.bytes);
    EXPECT_NE(text.find(":00000001FF"), std::string::npos);
}

TEST(ImageFile, IntelHexRefusals) {
    // The valid record adds up to zero in its low byte: 01 + 41 + BE = 0x100, while BF gives
    // 0x101. The extended address record has a correct checksum and fails only because it moves
    // the data to 0x10000. The length case announces two data bytes, which leaves none for the
    // checksum.
    const std::vector<std::pair<const char *, std::string>> bad = {
        {"checksum", ":0100000041BF\n:00000001FF\n"},
        {"no end record", ":0100000041BE\n"},
        {"beyond the chip", ":020000040001F9\n:0100000041BE\n:00000001FF\n"},
        {"not hex", ":01000000G1BE\n:00000001FF\n"},
        {"length", ":0200000041BE\n:00000001FF\n"},
    };
    for (const auto &[name, text] : bad) {
        EXPECT_FALSE(parse_intel_hex(text, 0, 8192)) << name;
    }
    // The second argument shifts the file's addresses: the record says 0000 and the image starts
    // at 0x10. Lines ending in CR LF are accepted as well.
    const auto ok = parse_intel_hex(":0100000041BE\r\n:00000001FF\r\n", 0x10, 8192);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->origin, 0x10u);
    EXPECT_EQ(ok->bytes.front(), std::optional<std::uint8_t>(0x41));
}

TEST(Patterns, Bytes) {
    struct Case {
        Pattern p;
        unsigned address;
        std::uint8_t expected;
    };
    // The address pattern is the high byte XOR the low byte: 0x12 ^ 0x34 = 0x26. Checker depends
    // on whether the address is even or odd.
    const std::vector<Case> cases = {
        {Pattern::Erase, 5, 0xFF},        {Pattern::Zeros, 5, 0x00},        {Pattern::Checker, 0, 0x55},
        {Pattern::Checker, 1, 0xAA},      {Pattern::Address, 0x1234, 0x26}, {Pattern::Address, 0x0100, 0x01},
        {Pattern::Address, 0x00FF, 0xFF},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(pattern_byte(c.p, c.address, 1), c.expected) << c.address;
    }
    // Random: repeatable per seed, different between seeds, all 256 values over a chip.
    const auto a = pattern_bytes(Pattern::Random, {0, 8191}, 7);
    EXPECT_EQ(a, pattern_bytes(Pattern::Random, {0, 8191}, 7));
    EXPECT_NE(a, pattern_bytes(Pattern::Random, {0, 8191}, 8));
    std::vector<bool> seen(256);
    for (auto v : a) {
        seen[v] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
    std::string error;
    // One unknown name refuses the whole list, even though "zeros" before it is valid. In a valid
    // list the order given is kept.
    EXPECT_FALSE(parse_patterns("zeros,bogus", error));
    EXPECT_EQ(parse_patterns("random,erase", error), (std::vector<Pattern>{Pattern::Random, Pattern::Erase}));
}

TEST(Patterns, WrapAroundIsRecognised) {
    const Range r{0, 8191};
    const Cells erased(r.size(), 0xFF);
    const auto pattern = pattern_bytes(Pattern::Address, r, 1);
    std::vector<std::pair<unsigned, std::uint8_t>> writes;
    for (unsigned a = 0; a < r.size(); ++a) {
        writes.emplace_back(a, pattern[a]);
    }
    // A 4 KiB chip in the socket: the upper half's writes land on the lower half.
    Cells small(r.size());
    for (unsigned a = 0; a < r.size(); ++a) {
        // Writes go upwards, so the later one wins: address 0 gets 0x00 first, then 0x10 when
        // 0x1000 lands on the same cell. Reading 0 or 4096 then gives 0x10. The address pattern
        // suits this because the two halves differ in every cell.
        small[a] = pattern[(a % 4096) + 4096];
    }
    EXPECT_EQ(find_wraparound(r, erased, writes, small), std::optional<unsigned>(4096));
    // A chip that kept every byte shows none; nor does a single bad cell.
    Cells good(pattern.begin(), pattern.end());
    EXPECT_EQ(find_wraparound(r, erased, writes, good), std::nullopt);
    // The pattern's byte here is 0x64, so 0 is a real difference. It must count as a bad cell, not
    // as evidence of a smaller chip.
    good[100] = 0;
    EXPECT_EQ(find_wraparound(r, erased, writes, good), std::nullopt);
}

// Here only a read is available, with no writes to compare. A period proves something only if the
// contents would not repeat by themselves, as checker and erased cells do.
TEST(Patterns, ARepeatingReadIsASmallerChipOnlyWhenItsContentsSaySo) {
    const Range whole{0, 8191};
    const auto random = pattern_bytes(Pattern::Random, whole, 3);
    Cells c32(whole.size()), checker(whole.size()), erased(whole.size(), 0xFF), full(random.begin(), random.end());
    for (unsigned a = 0; a < whole.size(); ++a) {
        c32[a] = random[a % 4096];
        checker[a] = pattern_byte(Pattern::Checker, a, 1);
    }
    EXPECT_EQ(find_repeat(whole, c32, 8192), std::optional<unsigned>(4096));
    EXPECT_EQ(find_repeat(whole, full, 8192), std::nullopt);
    EXPECT_EQ(find_repeat(whole, checker, 8192), std::nullopt) << "a checker repeats on any chip";
    EXPECT_EQ(find_repeat(whole, erased, 8192), std::nullopt);
    EXPECT_EQ(find_repeat({0, 4095}, Cells(c32.begin(), c32.begin() + 4096), 8192), std::nullopt)
        << "half a chip read shows no repeat";
}

TEST(Plan, PredictsLineAndChipTime) {
    const BoardModel m;
    // Byte write at 100 on bank 2: '3', three digits, Enter, the data byte: six keys and six echoes,
    // the prompts and the confirmation with the menu, one 5 ms write cycle.
    const auto steps = write_byte_steps(2, 100, 0x41);
    ASSERT_EQ(steps.size(), 6u);
    std::size_t chars = 12;
    for (const auto &s : steps) {
        // The replies of a step exclude one another, so only the first is counted, not their sum.
        chars += s.replies.front().size();
    }
    // Each character takes ten bit times at 115200 baud, so the twelve keys and echoes alone
    // account for about 1.04 ms.
    const double expected = chars * 10.0 / 115200 + 38e-5 + 5e-3 + 11e-5;
    EXPECT_NEAR(predict(steps, m), expected, 1e-9);
    // A whole-chip dump is more than 41 s (the console pauses 5 ms after each byte).
    EXPECT_GT(predict_dump(0, 0, 8191, m), 41.0);
    // A bank erase: 256 page writes and write cycles.
    EXPECT_NEAR(predict(erase_bank_steps(0), m), 256 * (317e-5 + 5e-3 + 11e-5), 0.03); // and the texts
}

} // namespace
