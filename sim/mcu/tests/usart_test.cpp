// USART model through its registers: frame timing from BRR and PCLK1, the
// TXE/TC sequence of the transmitter, RXNE/ORE/FE and their clearing
// sequences, the interrupt line, strict reports.
#include <vector>

#include "fixed_clock_soc_test.h"
#include "peripherals/usart_registers.h"
#include "tolvenor/mcu/usart.h"

namespace tolvenor::mcu {
namespace {

using namespace usart;
using testing::FixedClockSocTest;

constexpr std::uint32_t kBrr115200 = 0x16C; // 22.75 at 42 MHz
// The model rounds each frame to whole nanoseconds, so the tests expect two frames to end at 173
// 334, not at 173 333.
constexpr Nanos kFrame = 86'667;            // 10 bits × 364 / 42 MHz = 86 666.7 ns
constexpr int kIrq = 38;

// Only byte and times, so that whole transmissions compare with one EXPECT_EQ; format and parity
// are checked on the full frames in on_line.
struct TxFrame {
    std::uint8_t byte;
    Nanos start, end;
    bool operator==(const TxFrame &) const = default;
};

// The constructor subscribes before a test runs, so both logs hold each transmitted frame from the
// first on. Time moves only when a test advances events, which makes the exact nanosecond checks
// possible.
class UsartTest : public FixedClockSocTest {
public:
    Usart usart{soc, Usart::usart2()};
    std::vector<TxFrame> sent;
    std::vector<devices::SerialFrame> on_line;
    devices::Subscription watch;

    UsartTest() {
        watch = usart.on_tx_frame([this](const devices::SerialFrame &f) {
            sent.push_back({f.byte, f.start, f.end});
            on_line.push_back(f);
        });
    }
    // A real read with its side effect: it is the first half of the sequences that clear TC, IDLE
    // and the error flags. Call it only where the test means to start one.
    std::uint32_t sr() { return usart.read(SR::offset, 4); }
    // Peeks, so that a check between two steps does not start a clearing sequence. With several
    // bits in the mask, one set bit is enough for true.
    bool flag(std::uint32_t mask) { return (usart.peek(SR::offset) & mask) != 0; }
    // 115200 8N1 with TX and RX on; the idle preamble is let out.
    void enable(std::uint32_t extra_cr1 = 0) {
        // The divider comes first, so the preamble that the enable starts already has its bit
        // time. No SR read happens here, and tests of TC rely on that.
        usart.write(BRR::offset, kBrr115200, 4);
        usart.write(CR1::offset, TE::mask | RE::mask | extra_cr1, 4);
        usart.write(CR1::offset, UE::mask | TE::mask | RE::mask | extra_cr1, 4);
        events.advance_by(kFrame);
    }
};

TEST_F(UsartTest, ResetValuesAreTxeAndTc) {
    EXPECT_EQ(usart.peek(SR::offset), TXE::mask | TC::mask);
    for (auto off : {DR::offset, BRR::offset, CR1::offset, CR2::offset, CR3::offset, GTPR::offset}) {
        EXPECT_EQ(usart.peek(off), 0u) << off;
    }
    // TXE and TC are both set, yet the line stays low, because no enable bit in CR1 is.
    EXPECT_FALSE(irqs.high(kIrq));
}

// An expected time of 0 stands for a divider that gives no usable rate.
struct FrameCase {
    const char *what;
    std::uint32_t brr, cr1, cr2;
    Nanos expected;
};

TEST_F(UsartTest, FrameTimeFollowsFormatDividerAndOversampling) {
    // At 364 clocks a bit, 12 bits take 4368 clocks or 104 000 ns, and 10.5 bits 91 000 ns. With
    // OVER8 the fraction counts in eighths: 940 clocks are 22 381 ns. 0x00F is 15/16, below 1.
    const FrameCase cases[] = {
        {"8N1, divider 22.75", kBrr115200, 0, 0, kFrame},
        {"9 bits, 2 stop bits: 12 bit times", kBrr115200, M::mask, 2u << 12, 104'000},
        {"1.5 stop bits: 10.5 bit times", kBrr115200, 0, 3u << 12, 91'000},
        {"oversampling by 8: 8×11 + 6 = 94 clocks a bit", 0x0B6, OVER8::mask, 0, 22'381},
        {"divider below 1 is unusable", 0x00F, 0, 0, 0},
    };
    for (const auto &c : cases) {
        usart.write(CR1::offset, c.cr1, 4);
        usart.write(CR2::offset, c.cr2, 4);
        usart.write(BRR::offset, c.brr, 4);
        // The time follows from the registers alone: neither UE nor TE is set in these cases.
        EXPECT_EQ(usart.frame_time(), c.expected) << c.what;
    }
    expect_no_reports();
}

TEST_F(UsartTest, EnablingTheTransmitterSendsAnIdleFrameBeforeTheFirstByte) {
    usart.write(BRR::offset, kBrr115200, 4);
    usart.write(CR1::offset, UE::mask | TE::mask, 4);
    // The byte waits in the data register for a whole preamble, so its frame starts at kFrame and
    // not at 0.
    usart.write(DR::offset, 'X', 4);
    EXPECT_FALSE(flag(TXE::mask)); // the shift register still holds the preamble
    events.advance_by(kFrame);
    EXPECT_TRUE(flag(TXE::mask));
    events.advance_by(kFrame);
    EXPECT_EQ(sent, (std::vector<TxFrame>{{'X', kFrame, 2 * kFrame}}));
    expect_no_reports();
}

TEST_F(UsartTest, BackToBackBytesKeepTheLineBusyAndTcRisesAfterTheLast) {
    enable();
    const Nanos t0 = events.now();
    // This read is half of the pair that clears TC; without it TC would stay set through the DR
    // write below.
    sr();
    usart.write(DR::offset, 'A', 4);
    EXPECT_TRUE(flag(TXE::mask)) << "the shift register takes the byte at once";
    EXPECT_FALSE(flag(TC::mask)) << "SR read then DR write clears TC";
    sr();
    usart.write(DR::offset, 'B', 4);
    EXPECT_FALSE(flag(TXE::mask)) << "B waits in the data register";

    // One nanosecond before the end nothing is logged: the callback comes when a frame ends, not
    // when it starts.
    events.advance_to(t0 + kFrame - 1);
    EXPECT_TRUE(sent.empty());
    events.advance_to(t0 + kFrame);
    EXPECT_TRUE(flag(TXE::mask));
    EXPECT_FALSE(flag(TC::mask)) << "B is on the line";
    events.advance_to(t0 + 2 * kFrame);
    EXPECT_TRUE(flag(TC::mask));
    // B starts at the very nanosecond A ends, so there is no gap on the line.
    EXPECT_EQ(sent, (std::vector<TxFrame>{{'A', t0, t0 + kFrame}, {'B', t0 + kFrame, t0 + 2 * kFrame}}));
    expect_no_reports();
}

TEST_F(UsartTest, TcIsClearedOnlyBySrReadThenDrWriteOrByWritingZero) {
    enable();
    usart.write(DR::offset, 'A', 4); // no SR read before: TC stays set
    EXPECT_TRUE(flag(TC::mask));
    events.advance_by(kFrame);

    // The zero goes to TC alone. Every other bit gets a one, and that must neither change TXE nor
    // raise a report.
    usart.write(SR::offset, ~TC::mask, 4); // rc_w0; ones elsewhere change nothing
    EXPECT_FALSE(flag(TC::mask));
    EXPECT_TRUE(flag(TXE::mask)) << "writing 1 to a read-only flag changes nothing";
    expect_no_reports();
}

TEST_F(UsartTest, DrWriteWithTxeClearOverwritesTheWaitingByteAndIsReported) {
    enable();
    usart.write(DR::offset, 'A', 4);
    usart.write(DR::offset, 'B', 4);
    // A is already in the shift register and B waits in DR, so C replaces B and only A and C go
    // out. Three frame times leave room for a third frame, which must not appear.
    usart.write(DR::offset, 'C', 4);
    events.advance_by(3 * kFrame);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].byte, 'C');
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "USART2.DR write with TXE clear"));
}

TEST_F(UsartTest, ReceivedByteSetsRxneUntilDrIsRead) {
    enable();
    ASSERT_TRUE(usart.receive_frame('k'));
    EXPECT_TRUE(flag(RXNE::mask));
    EXPECT_EQ(usart.read(DR::offset, 4), 'k');
    EXPECT_FALSE(flag(RXNE::mask));
    expect_no_reports();

    // A second read finds DR empty, and that is reported; the check above had to come first to
    // show that the first read is not.
    usart.read(DR::offset, 4);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "USART2.DR read with RXNE clear"));
}

TEST_F(UsartTest, OverrunKeepsTheOlderByteAndClearsBySrThenDrRead) {
    enable();
    usart.receive_frame('1');
    events.advance_by(kFrame);
    // DR still holds '1', so '2' is lost and only ORE records it.
    usart.receive_frame('2');
    EXPECT_TRUE(flag(ORE::mask | RXNE::mask));
    EXPECT_EQ(usart.peek(DR::offset), '1');

    EXPECT_EQ(usart.read(DR::offset, 4), '1'); // DR alone: RXNE goes, ORE stays
    EXPECT_TRUE(flag(ORE::mask));
    EXPECT_FALSE(flag(RXNE::mask));
    EXPECT_TRUE(sr() & ORE::mask);
    // RXNE is already clear, which would normally be reported, but the SR read just before makes
    // this the end of ORE's clearing sequence.
    usart.read(DR::offset, 4); // completes the clearing sequence: no report
    EXPECT_FALSE(flag(ORE::mask));
    expect_no_reports();
}

TEST_F(UsartTest, ErrorFlagSetAfterTheSrReadSurvivesTheDrRead) {
    enable();
    usart.receive_frame('a', FrameError::Framing);
    const auto seen = sr();
    EXPECT_TRUE(seen & FE::mask);
    usart.read(DR::offset, 4);
    EXPECT_FALSE(flag(FE::mask));

    usart.receive_frame('b');
    // This SR value has RXNE but not yet ORE. A DR read clears only the error flags that the last
    // SR read showed, so software cannot lose an error it never saw.
    sr();
    events.advance_by(kFrame);
    usart.receive_frame('c'); // overrun after the SR read
    usart.read(DR::offset, 4);
    EXPECT_TRUE(flag(ORE::mask)) << "ORE was not in the SR value read";
    expect_no_reports();
}

TEST_F(UsartTest, ReceiverOffLosesTheFrame) {
    usart.write(BRR::offset, kBrr115200, 4);
    usart.write(CR1::offset, UE::mask | TE::mask, 4);
    // The result tells the caller that the frame was not taken.
    EXPECT_FALSE(usart.receive_frame('x'));
    EXPECT_FALSE(flag(RXNE::mask));
}

TEST_F(UsartTest, IdleIsDetectedOneFrameAfterTheLastReceivedFrame) {
    enable();
    usart.receive_frame('a');
    events.advance_by(kFrame / 2);
    // DR must be emptied before 'b' arrives, or the test would run into an overrun.
    usart.read(DR::offset, 4);
    // The integer halves add up to 86 666 ns, so 'b' arrives one nanosecond before the line would
    // count as idle, and the idle time starts again from there.
    events.advance_by(kFrame / 2); // next frame's start bit already ran: not idle
    usart.receive_frame('b');
    EXPECT_FALSE(flag(IDLE::mask));
    events.advance_by(kFrame);
    EXPECT_TRUE(flag(IDLE::mask));
    sr();
    usart.read(DR::offset, 4);
    EXPECT_FALSE(flag(IDLE::mask));
    expect_no_reports();
}

TEST_F(UsartTest, InterruptLineFollowsFlagsAndEnables) {
    enable();
    EXPECT_FALSE(irqs.high(kIrq));
    // TC is already set, so the enable bit alone raises the line, with no new event.
    usart.write(CR1::offset, usart.peek(CR1::offset) | TCIE::mask, 4);
    EXPECT_TRUE(irqs.high(kIrq)) << "TC is set after the preamble";
    usart.write(CR1::offset, usart.peek(CR1::offset) & ~TCIE::mask, 4);
    EXPECT_FALSE(irqs.high(kIrq));

    usart.write(CR1::offset, usart.peek(CR1::offset) | RXNEIE::mask, 4);
    usart.receive_frame('r');
    EXPECT_TRUE(irqs.high(kIrq));
    usart.read(DR::offset, 4);
    EXPECT_FALSE(irqs.high(kIrq));

    // '1' fills DR and '2' overruns; the DR read without an SR read then clears RXNE only.
    usart.receive_frame('1');
    usart.receive_frame('2');
    usart.read(DR::offset, 4);
    EXPECT_TRUE(irqs.high(kIrq)) << "ORE alone keeps RXNEIE's line up";
    sr();
    usart.read(DR::offset, 4);
    EXPECT_FALSE(irqs.high(kIrq));

    usart.write(CR1::offset, usart.peek(CR1::offset) | TXEIE::mask, 4);
    EXPECT_TRUE(irqs.high(kIrq));
    // 'a' moves to the shift register at once and leaves TXE set; it is 'b' that clears it and
    // drops the line, until the end of the first frame frees DR again.
    usart.write(DR::offset, 'a', 4);
    usart.write(DR::offset, 'b', 4);
    EXPECT_FALSE(irqs.high(kIrq)) << "TXE clear while b waits";
    events.advance_by(kFrame);
    EXPECT_TRUE(irqs.high(kIrq));
}

TEST_F(UsartTest, StrictReports) {
    struct Case {
        const char *what;
        // A plain function pointer takes only lambdas without captures, so each action gets the
        // fixture as its argument.
        void (*act)(UsartTest &);
        ReportKind kind;
        const char *fragment;
    };
    const Case cases[] = {
        {"clock off",
         [](UsartTest &t) {
             t.clocks.off.insert(ClockGate::USART2);
             t.usart.write(CR1::offset, 0, 4);
         },
         ReportKind::NotHonoured, "USART2: write to CR1 while its clock is off"},
        {"no register", [](UsartTest &t) { t.usart.read(0x1C, 4); }, ReportKind::NotHonoured,
         "USART2: read at offset 0x0000001C, where there is no register"},
        {"reserved CR1 bit", [](UsartTest &t) { t.usart.write(CR1::offset, 1u << 14, 4); }, ReportKind::NotHonoured,
         "USART2.CR1: reserved bits"},
        {"BRR changed mid-frame",
         [](UsartTest &t) {
             t.enable();
             // enable() has let the preamble out, so 'a' is on the line when the divider changes.
             t.usart.write(DR::offset, 'a', 4);
             t.usart.write(BRR::offset, 0x2D9, 4);
         },
         ReportKind::NotHonoured, "BRR changed while a frame"},
        {"DMA transmission", [](UsartTest &t) { t.usart.write(CR3::offset, 1u << 7, 4); }, ReportKind::NotModelled,
         "USART2.CR3"},
        {"DR write, transmitter off", [](UsartTest &t) { t.usart.write(DR::offset, 'a', 4); }, ReportKind::NotHonoured,
         "transmitter disabled"},
    };
    for (const auto &c : cases) {
        // Old entries could satisfy a later case, and the first case leaves the clock off, so both
        // are cleared before the registers are reset.
        reporter.entries.clear();
        clocks.off.clear();
        usart.reset();
        c.act(*this);
        EXPECT_TRUE(reporter.has(c.kind, c.fragment)) << c.what << "\n" << reporter.all();
    }
}

TEST_F(UsartTest, StatusReadIsStableOnceSeenAndUntilAnEvent) {
    enable();
    // DR does not count as stable: a read of it has effects of its own, such as clearing RXNE.
    EXPECT_FALSE(usart.read_is_stable(DR::offset));
    sr();
    EXPECT_TRUE(usart.read_is_stable(SR::offset));
    usart.write(DR::offset, 'a', 4);
    usart.write(DR::offset, 'b', 4);
    // The two writes changed the flags, so SR has to be read once more before a repeat can count
    // as stable.
    sr();
    EXPECT_TRUE(usart.read_is_stable(SR::offset)) << "polling TXE: nothing changes before the frame event";
    events.advance_by(kFrame);
    EXPECT_FALSE(usart.read_is_stable(SR::offset)) << "TXE rose since the last read";
}

// The word on the line and the parity check on reception, from CR1/CR2
// (RM0390 25.3.2-25.3.3, table 147: the parity bit takes the word's MSB).
TEST_F(UsartTest, FramesCarryTheProgrammedWordParityAndStopBits) {
    // word holds the parity bit as sent, and stop_halves counts half stop bits, so 2 is one stop
    // bit. Only 8N1 is plain.
    struct Case {
        const char *what;
        std::uint32_t cr1, cr2;
        std::uint8_t byte;
        std::uint16_t word;
        std::uint8_t word_bits, stop_halves;
        bool plain;
    };
    // With M clear, parity takes bit 7: 'C' is 0x43, and its parity 1 makes 0xC3. With M set it
    // takes bit 8, giving 0x143.
    const Case cases[] = {
        {"8N1", 0, 0, 'A', 'A', 8, 2, true},
        {"7E1: 'A' has two ones, parity 0", PCE::mask, 0, 'A', 0x41, 8, 2, false},
        {"7E1: 'C' has three ones, parity 1", PCE::mask, 0, 'C', 0xC3, 8, 2, false},
        {"7O1", PCE::mask | PS::mask, 0, 'A', 0xC1, 8, 2, false},
        {"8E1", M::mask | PCE::mask, 0, 'C', 0x143, 9, 2, false},
        {"9N1 from a byte: bit 8 low", M::mask, 0, 'A', 0x41, 9, 2, false},
        {"8N2", 0, 2u << 12, 'A', 'A', 8, 4, false},
    };
    for (const Case &c : cases) {
        on_line.clear();
        // Switching the USART off first lets the format change with no frame under way, and
        // enable() then starts it afresh.
        usart.write(CR1::offset, 0, 4);
        usart.write(CR2::offset, c.cr2, 4);
        enable(c.cr1);
        usart.write(DR::offset, c.byte, 4);
        // Nine-bit words and two stop bits make 11 bits, 95 333 ns, more than the kFrame enable()
        // waits. Even with a preamble that long, the byte is out by 190 667 ns of the 260 001 that
        // pass.
        events.advance_by(2 * kFrame);
        ASSERT_EQ(on_line.size(), 1u) << c.what;
        const auto &f = on_line.front();
        EXPECT_EQ(f.line_word(), c.word) << c.what;
        EXPECT_EQ(f.format, (devices::SerialFormat{c.word_bits, c.stop_halves})) << c.what;
        EXPECT_EQ(f.plain, c.plain) << c.what;
    }
}

TEST_F(UsartTest, ReceivedWordsAreCheckedForParity) {
    struct Case {
        std::uint32_t cr1;
        std::uint16_t word;
        bool parity_error;
        std::uint32_t dr;
    };
    // Parity counts the ones of the whole word: 0x43 has three, an error for even parity, and 0x41
    // has two, an error for odd. 0x143 has four and passes. Without PCE, 0x1C3 with its five ones
    // is plain nine-bit data.
    for (const Case c : {Case{PCE::mask, 0x41, false, 0x41}, Case{PCE::mask, 0x43, true, 0x43},
                         Case{PCE::mask | PS::mask, 0x41, true, 0x41}, Case{M::mask | PCE::mask, 0x143, false, 0x143},
                         Case{0, 0x43, false, 0x43}, Case{M::mask, 0x1C3, false, 0x1C3}}) {
        usart.reset();
        enable(c.cr1);
        // A word with wrong parity is still received and only flagged, and DR returns it with its
        // parity bit, 0x143 and not 0x43.
        ASSERT_TRUE(usart.receive_frame(c.word));
        EXPECT_EQ(flag(PE::mask), c.parity_error) << std::hex << c.word;
        sr();
        EXPECT_EQ(usart.read(DR::offset, 4), c.dr) << std::hex << c.word;
    }
}

} // namespace
} // namespace tolvenor::mcu
