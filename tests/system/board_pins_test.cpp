// USART2's pins and the live LED as the board wires them, each changed under
// the running firmware the way a driver regression would leave it: the
// terminal, the keys and LD2 show the fault, and the bench says why.
#include <algorithm>
#include <array>

#include "bench_fixture.h"
#include "tolvenor/mcu/debug_port.h"

namespace tolvenor::system_test {
namespace {

constexpr std::uint32_t kGpioaModer = 0x4002'0000, kGpioaOtyper = 0x4002'0004;
constexpr std::uint32_t kUsart2Cr3 = 0x4000'4414;

struct Row {
    const char *what;
    std::uint32_t address;
    std::uint32_t clear, set;
    bool console_answers; // a key typed gets its reply
    bool led_lights;
    const char *report; // part of the strict report it gives, or ""
};

class BoardPins : public BootedBench, public ::testing::WithParamInterface<Row> {};

TEST_P(BoardPins, TheLineAndTheLedFollowThePins) {
    const Row &row = GetParam();
    auto &b = bench();
    if (row.report[0] != '\0') {
        expect_reports(b, row.report);
    }
    {
        mcu::DebugPort port(b, false);
        std::array<std::uint8_t, 4> bytes{};
        ASSERT_EQ(port.read_memory(row.address, bytes), 4u);
        std::uint32_t value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
        value = (value & ~row.clear) | row.set;
        for (int i = 0; i < 4; ++i) {
            bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
        }
        ASSERT_EQ(port.write_memory(row.address, bytes), 4u);
    }
    b.clear_history(mcu::History::Led);
    const std::string reply = type_keys(b, "9");
    EXPECT_EQ(!reply.empty(), row.console_answers) << reply;
    b.run_for(1'500_ms);
    const bool lit = std::ranges::any_of(b.led_history(), [](const mcu::LevelChange &c) { return c.level; });
    EXPECT_EQ(lit, row.led_lights);
    if (row.report[0] == '\0') {
        EXPECT_FALSE(any_not_honoured(b)) << reports_text(b);
    } else {
        EXPECT_NE(reports_text(b).find(row.report), std::string::npos) << reports_text(b);
    }
}

INSTANTIATE_TEST_SUITE_P(Wiring, BoardPins,
                         ::testing::Values(Row{"as set up", kGpioaOtyper, 0, 0, true, true, ""},
                                           Row{"LED open-drain", kGpioaOtyper, 0, 1u << 5, true, false,
                                               "PA5 (LD2) is an open-drain output"},
                                           Row{"TX pin an input", kGpioaModer, 3u << 4, 0, false, true, "PA2 not AF7"},
                                           Row{"TX pin open-drain", kGpioaOtyper, 0, 1u << 2, false, true,
                                               "PA2 is open-drain with no pull-up"},
                                           Row{"half-duplex", kUsart2Cr3, 0, 1u << 3, false, true, ""}),
                         [](const auto &info) {
                             std::string name = info.param.what;
                             std::erase_if(name, [](char c) { return c == ' ' || c == '-'; });
                             return name;
                         });

} // namespace
} // namespace tolvenor::system_test
