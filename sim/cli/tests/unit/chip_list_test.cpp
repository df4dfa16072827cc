/*
 * Checks the chip list syntax in both directions: parse_chip_list() turns text into sockets, and
 * format_chip_list() turns sockets into the shortest usual text. The expected sockets are written
 * as a string of eight letters, so that a table row shows the whole board at once. Refused texts
 * are matched by a part of their reason.
 */
#include <gtest/gtest.h>

#include "chip_list.h"

namespace tolvenor::cli {
namespace {

// One letter per socket: '.' empty, 'a' to 'e' the kinds 24c32 to 24c512
// (so 'b' is the bench's own 24c64).
ChipSockets sockets(std::string_view letters) {
    // Starts with every socket empty, so a '.' needs no action and a shorter string leaves the
    // rest empty.
    ChipSockets chips{};
    for (std::size_t s = 0; s < letters.size(); ++s) {
        if (letters[s] != '.') {
            // The letter is an index into the table of kinds: 'd' - 'a' is 3, the 24c256. at()
            // throws on a letter past the table.
            chips[s] = devices::kChipKinds.at(static_cast<std::size_t>(letters[s] - 'a'));
        }
    }
    return chips;
}

TEST(ChipList, AcceptsSocketsRangesAndKindsAndFormatsThemBack) {
    struct Case {
        const char *text;
        const char *chips;
        const char *formatted;
    };
    // The formatted text is a normal form, not an echo: "7,0" is sorted, "2-2,1-3" merges into
    // "1-3", and "=24c64" is dropped as the default kind. Naming a socket twice is accepted when
    // both give the same kind.
    const Case cases[] = {
        {"0-7", "bbbbbbbb", "0-7"},
        {"0,2,5-7", "b.b..bbb", "0,2,5-7"},
        {"3", "...b....", "3"},
        {"7,0", "b......b", "0,7"},
        {"2-2,1-3", ".bbb....", "1-3"},
        {"", "........", ""},
        {"2=24c32,3=24c256", "..ad....", "2=24c32,3=24c256"},
        {"0-3=24C256,5", "dddd.b..", "0-3=24c256,5"},
        {"0=24c512,1=24c128,2=24c64", "ecb.....", "0=24c512,1=24c128,2"},
        {"1=24c64,1", ".b......", "1"},
    };
    for (const Case &c : cases) {
        const auto parsed = parse_chip_list(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
        EXPECT_EQ(*parsed, sockets(c.chips)) << c.text;
        EXPECT_EQ(format_chip_list(sockets(c.chips)), c.formatted);
    }
}

TEST(ChipList, RejectsWhatIsNotASocketOrAKind) {
    struct Case {
        const char *text;
        const char *reason;
    };
    // "8" is a single digit but no socket, so it gets a reason of its own, while "10" does not
    // even read as one. The last row conflicts only at socket 2, which the range had already given
    // another kind.
    const Case cases[] = {
        {"8", "unknown chip 8"},
        {"0-9", "unknown chip 9"},
        {"10", "not a socket"},
        {"-1", "not a socket"},
        {"1,", "not a socket"},
        {"a", "not a socket"},
        {"5-3", "above the last"},
        {"1 ,2", "not a socket"},
        {"0--7", "not a socket"},
        {"2=24c16", "unknown chip kind \"24c16\" in \"2=24c16\": kinds are 24c32, 24c64, 24c128, 24c256, 24c512"},
        {"2=", "unknown chip kind \"\""},
        {"=24c32", "not a socket"},
        {"0-3=24c256,2=24c32", "socket 2 is given two kinds"},
    };
    for (const Case &c : cases) {
        const auto parsed = parse_chip_list(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_NE(parsed.error().find(c.reason), std::string::npos) << parsed.error();
    }
}

} // namespace
} // namespace tolvenor::cli
