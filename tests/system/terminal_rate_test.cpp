// A terminal set to another bit rate than the board's USART2: neither end
// can read the other, as on a real line.
#include "bench_fixture.h"

namespace tolvenor::system_test {
namespace {

mcu::BenchOptions at(std::uint32_t baud) {
    mcu::BenchOptions options;
    options.terminal_baud = baud;
    return options;
}

TEST(TerminalRate, At9600TheBannerIsGarbageAndKeysArriveAsFramingErrors) {
    auto b = make_bench(at(9600));
    ASSERT_TRUE(b);
    b->run_until(1'100_ms);
    b->run_until_quiet(20_ms, 200_ms);
    const std::string text = b->serial_text();
    EXPECT_FALSE(text.empty()) << "the terminal sees something on the line";
    EXPECT_EQ(text.find("Menu principal"), std::string::npos) << text;
    EXPECT_EQ(text.find("Tolvenor"), std::string::npos) << text;

    // '1' at 9600 lasts twelve board frames: the board reads zeros whose
    // stop bit is low.
    const auto recch = b->symbol("recch");
    ASSERT_TRUE(recch);
    b->type("1");
    b->run_until_quiet(30_ms, 1'000_ms);
    EXPECT_EQ(b->read8(*recch), 0x00) << "a wrong byte, not '1'";
    EXPECT_FALSE(any_not_honoured(*b)) << reports_text(*b);
}

TEST(TerminalRate, At115200TheSessionIsTheUsualOne) {
    auto b = make_bench(at(115200));
    ASSERT_TRUE(b);
    ASSERT_NO_FATAL_FAILURE(boot(*b));
    EXPECT_NE(b->serial_text().find(menu()), std::string::npos);
    EXPECT_EQ(type_keys(*b, "0"), "0" + console::kInvalidOption + kBlank + menu());
}

} // namespace
} // namespace tolvenor::system_test
