#include "chip_list.h"

#include <gtest/gtest.h>

namespace tolvenor::cli {
namespace {

TEST(ChipList, AcceptsSocketsAndRangesAndFormatsThemBack) {
    struct Case {
        const char *text;
        ChipSet chips;
        const char *formatted;
    };
    const Case cases[] = {
        {"0-7", {1, 1, 1, 1, 1, 1, 1, 1}, "0-7"},     {"0,2,5-7", {1, 0, 1, 0, 0, 1, 1, 1}, "0,2,5-7"},
        {"3", {0, 0, 0, 1, 0, 0, 0, 0}, "3"},         {"7,0", {1, 0, 0, 0, 0, 0, 0, 1}, "0,7"},
        {"2-2,1-3", {0, 1, 1, 1, 0, 0, 0, 0}, "1-3"}, {"", {}, ""},
    };
    for (const Case &c : cases) {
        const auto parsed = parse_chip_list(c.text);
        ASSERT_TRUE(std::holds_alternative<ChipSet>(parsed)) << c.text << ": " << std::get<std::string>(parsed);
        EXPECT_EQ(std::get<ChipSet>(parsed), c.chips) << c.text;
        EXPECT_EQ(format_chip_list(c.chips), c.formatted);
    }
}

TEST(ChipList, RejectsWhatIsNotASocket) {
    struct Case {
        const char *text;
        const char *reason;
    };
    const Case cases[] = {
        {"8", "unknown chip 8"},   {"0-9", "unknown chip 9"}, {"10", "not a socket"},
        {"-1", "not a socket"},    {"1,", "not a socket"},    {"a", "not a socket"},
        {"5-3", "above the last"}, {"1 ,2", "not a socket"},  {"0--7", "not a socket"},
    };
    for (const Case &c : cases) {
        const auto parsed = parse_chip_list(c.text);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.text;
        EXPECT_NE(std::get<std::string>(parsed).find(c.reason), std::string::npos) << std::get<std::string>(parsed);
    }
}

} // namespace
} // namespace tolvenor::cli
