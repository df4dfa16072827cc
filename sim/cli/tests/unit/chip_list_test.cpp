/*
 * Checks the socket list grammar both ways, text to sockets and sockets to text, and the reasons
 * given for a refused text. Both tests walk a table of cases; the accepting one spells its
 * expected sockets as letters, which sockets() turns into the ChipSockets that the parsed result
 * is compared with.
 */
#include <gtest/gtest.h>

#include "chip_list.h"

namespace tolvenor::cli {
namespace {

// One letter per socket: '.' empty, 'a' to 'e' the kinds 24c32 to 24c512
// (so 'b' is the bench's own 24c64), '1', '2', '4', '8', '6' the 24c01,
// 24c02, 24c04, 24c08, 24c16.
ChipSockets sockets(std::string_view letters) {
    // The position in this string is the row in kChipKinds: '6' is at 4, the 24c16. Reordering
    // either one breaks the mapping.
    constexpr std::string_view kSmall = "12486";
    ChipSockets chips{};
    for (std::size_t s = 0; s < letters.size(); ++s) {
        if (letters[s] == '.') {
            continue;
        }
        const std::size_t small = kSmall.find(letters[s]);
        // Other letters count from 'a' through the two-address-byte kinds: 'd' is 3, the 24c256. A
        // letter past 'e' makes at() throw.
        chips[s] = small != std::string_view::npos
                       ? devices::kChipKinds.at(small)
                       : devices::kTwoAddressByteKinds.at(static_cast<std::size_t>(letters[s] - 'a'));
    }
    return chips;
}

TEST(ChipList, AcceptsSocketsRangesAndKindsAndFormatsThemBack) {
    struct Case {
        const char *text;
        const char *chips;
        const char *formatted;
    };
    // A kind after '=' covers its whole range, and a socket may be named twice if the kinds agree.
    // Formatting normalises: sockets ascend, neighbours of one kind merge and =24c64 is dropped,
    // so "2-2,1-3" comes back as "1-3".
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
        {"2=24c02", "..2.....", "2=24c02"},
        {"0=24c01,2=24c04,4=24c08", "1.4.8...", "0=24c01,2=24c04,4=24c08"},
        {"2=24c04,0-1,4-7", "bb4.bbbb", "0-1,2=24c04,4-7"},
        {"5=24C16", ".....6..", "5=24c16"},
    };
    for (const Case &c : cases) {
        const auto parsed = parse_chip_list(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
        EXPECT_EQ(*parsed, sockets(c.chips)) << c.text;
        // Formats the expected sockets, not the parsed ones, so the formatter is checked
        // independently of the parser.
        EXPECT_EQ(format_chip_list(sockets(c.chips)), c.formatted);
    }
}

TEST(ChipList, RejectsWhatIsNotASocketOrAKind) {
    struct Case {
        const char *text;
        const char *reason;
    };
    // In the clash rows a 24c04 has 512 bytes, so one block bit replaces A0 and the part in socket
    // 3 answers from 0x52, as in socket 2. Two kinds for one socket are reported as such even
    // where the chips would also clash.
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
        {"2=24c17", "unknown chip kind \"24c17\" in \"2=24c17\": kinds are 24c01, 24c02, 24c04, 24c08, 24c16, 24c32, "
                    "24c64, 24c128, 24c256, 24c512"},
        {"2=", "unknown chip kind \"\""},
        {"=24c32", "not a socket"},
        {"0-3=24c256,2=24c32", "socket 2 is given two kinds"},
        // A part with block bits answers at the addresses of the sockets beside it.
        {"2=24c04,3", "chips that cannot share the bus in \"2=24c04,3\": the 24c04 in socket 2 (0x52-0x53) and the "
                      "24c64 in socket 3 (0x53) answer at the same bus address"},
        {"3=24c04,2", "the 24c64 in socket 2 (0x52) and the 24c04 in socket 3 (0x52-0x53)"},
        {"0,7=24c16", "the 24c64 in socket 0 (0x50) and the 24c16 in socket 7 (0x50-0x57)"},
        {"0=24c08,6-7=24c04", "the 24c04 in socket 6 (0x56-0x57) and the 24c04 in socket 7 (0x56-0x57)"},
        {"0-7=24c02,4=24c08", "socket 4 is given two kinds"},
        {"1=24c08,4=24c08,2=24c02", "the 24c08 in socket 1 (0x50-0x53) and the 24c02 in socket 2 (0x52)"},
    };
    for (const Case &c : cases) {
        const auto parsed = parse_chip_list(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        // A substring match, so a row may give just the telling part of the message.
        EXPECT_NE(parsed.error().find(c.reason), std::string::npos) << parsed.error();
    }
}

} // namespace
} // namespace tolvenor::cli
