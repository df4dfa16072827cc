// USART2 and a terminal with its own bit rate: within the receiver's
// tolerance bytes cross whole; beyond it both ends read garbage.
#include <string>

#include "board/terminal_line.h"
#include "fixed_clock_soc_test.h"
#include "peripherals/usart_registers.h"

namespace tolvenor::mcu {
namespace {

using namespace usart;
using testing::FixedClockSocTest;

// In sixteenths, 0x16C is 364, so a bit lasts 364 clocks.
constexpr std::uint32_t kBrr115200 = 0x16C; // 22.75 at 42 MHz: 115 385 baud

// The wire runs both ways: frames the USART finishes go through board_sent to the terminal, and
// typed keys come back through send_keys. wire is declared last, so it is destroyed before the
// line its callback uses.
class TerminalLineTest : public FixedClockSocTest {
public:
    Usart usart{soc, Usart::usart2()};
    devices::SerialTerminal terminal;
    std::string seen; // what the terminal read
    std::unique_ptr<TerminalLine> line;
    devices::Subscription wire;

    // The baud is fixed when the line is built, so each call builds a new one; the callback looks
    // line up at call time and finds the current one. The 1 ms wait outlasts the 86 667 ns
    // preamble at 115 385 baud.
    void connect(std::uint32_t brr, std::uint32_t baud) {
        line = std::make_unique<TerminalLine>(events, usart, terminal, baud, [this](const devices::SerialFrame &f) {
            seen.push_back(static_cast<char>(f.byte));
        });
        wire = usart.on_tx_frame([this](const devices::SerialFrame &f) { line->board_sent(f); });
        usart.write(BRR::offset, brr, 4);
        usart.write(CR1::offset, UE::mask | TE::mask | RE::mask, 4);
        events.advance_by(1'000'000); // the idle preamble
    }
    // Polling TXE keeps a waiting byte from being overwritten, and simulated time must advance in
    // the loop or the flag could not rise. The cast keeps a negative char from setting bits above
    // the byte.
    void send(std::string_view text) {
        for (char c : text) {
            while (!(usart.read(SR::offset, 4) & TXE::mask)) {
                events.advance_by(1'000);
            }
            usart.write(DR::offset, static_cast<std::uint8_t>(c), 4);
        }
        events.advance_by(10'000'000);
    }
};

TEST_F(TerminalLineTest, ToleranceDependsOnTheDividersFraction) {
    struct Case {
        const char *what;
        std::uint32_t brr, baud;
        bool matched;
    };
    // For the last two, 42 MHz / 352 is 119 318 baud and 42 MHz / 353 is 118 980, each 3.5 % above
    // its terminal; only the fraction decides the result.
    for (const Case c :
         {Case{"the firmware's divider", kBrr115200, 115200, true}, Case{"terminal at 9600", kBrr115200, 9600, false},
          Case{"3.5 % fast, DIV_Fraction 0: 3.75 % tolerated", 0x160, 115283, true},
          Case{"3.5 % fast, DIV_Fraction 1: 3.33 % tolerated", 0x161, 114956, false}}) {
        connect(c.brr, c.baud);
        EXPECT_EQ(line->matched(), c.matched) << c.what;
    }
}

TEST_F(TerminalLineTest, MatchedBytesCrossWholeInTheBoardsFrameTime) {
    connect(kBrr115200, 115200);
    send("Menu");
    EXPECT_EQ(seen, "Menu");
    terminal.type_at(events.now(), "12");
    line->send_keys();
    // Ten bits at the terminal's own 115 200 would take 86 806 ns, so this wait also shows that
    // the board's rate times a matched key.
    events.advance_by(86'667);
    EXPECT_EQ(usart.read(SR::offset, 4) & (RXNE::mask | FE::mask), RXNE::mask) << "in the board's frame time";
    EXPECT_EQ(usart.read(DR::offset, 4), static_cast<std::uint32_t>('1'));
    expect_no_reports();
}

TEST_F(TerminalLineTest, BoardFiveAndAHalfPercentFastSendsGarbage) {
    connect(0x15A, 115200); // 21.625: 121 387 baud
    // The middle of the terminal's stop bit, 9.5 of its bit times, falls 10.01 board bit times
    // after the start, past the end of the frame.
    send("Menu principal");
    EXPECT_FALSE(seen.empty());
    EXPECT_NE(seen, "Menu principal");
}

TEST_F(TerminalLineTest, KeyFromA9600TerminalArrivesAsAZeroWithAFramingError) {
    connect(kBrr115200, 9600);
    terminal.type_at(events.now(), "1");
    line->send_keys();
    // One bit at 9600 lasts 104 167 ns and the board's frame 86 667 ns, so data and stop bit are
    // all sampled low.
    events.advance_by(100'000); // the board's first frame has ended, inside the slow start bit
    EXPECT_EQ(usart.read(SR::offset, 4) & (RXNE::mask | FE::mask), RXNE::mask | FE::mask);
    EXPECT_EQ(usart.read(DR::offset, 4), 0u);
    send("1");
    EXPECT_NE(seen, "1") << "and the echo is garbage at the terminal";
}

} // namespace
} // namespace tolvenor::mcu
