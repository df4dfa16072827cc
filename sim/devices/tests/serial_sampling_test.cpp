// A line read at another bit rate: worked cases, each traced by hand through
// the sample points (7, 8 and 9 sixteenths into each receiver bit).
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "tolvenor/devices/serial_sampling.h"

namespace tolvenor::devices {
namespace {

std::vector<SerialFrame> back_to_back(std::string_view bytes, Nanos bit) {
    std::vector<SerialFrame> frames;
    Nanos t = 0;
    for (const char c : bytes) {
        frames.push_back({static_cast<std::uint8_t>(c), t, t + 10 * bit});
        t += 10 * bit;
    }
    return frames;
}

TEST(SerialSampling, ReceiverAtAnotherRateReadsWhatItsSamplesSee) {
    constexpr Nanos k115200 = 8'680, k9600 = 104'166;
    struct Case {
        const char *what;
        std::string sent;
        Nanos sender_bit, receiver_bit;
        std::vector<SampledFrame> expected;
    };
    const Case cases[] = {
        {"same rate", "AB", 100, 100, {{'A', 0, 1000, false, false}, {'B', 1000, 2000, false, false}}},
        // Receiver 5 % slow: the third stop sample falls in the next start
        // bit, so that start edge is missed and a later one is taken.
        {"5 % slow receiver", "UU", 100, 105, {{0x55, 0, 1050, false, true}, {0xD5, 1200, 2250, false, false}}},
        // A 9600 baud key at 115200: every sample of a frame lies in one
        // slow bit; each falling edge of '1' (0x31) starts a zero byte.
        {"9600 into 115200",
         "1",
         k9600,
         k115200,
         {{0x00, 0, 86'800, true, false},
          {0x00, 2 * k9600, 2 * k9600 + 86'800, true, false},
          {0x00, 7 * k9600, 7 * k9600 + 86'800, true, false}}},
        // 115200 into 9600: the start bit is sampled in the middle of 'U',
        // two samples low out of three; the rest is idle line.
        {"115200 into 9600", "U", k115200, k9600, {{0xFF, 0, 10 * k9600, false, true}}},
    };
    for (const Case &c : cases) {
        const auto sent = back_to_back(c.sent, c.sender_bit);
        const LineReading r = read_line(sent, c.receiver_bit, 0, 100 * c.receiver_bit);
        ASSERT_EQ(r.frames.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < r.frames.size(); ++i) {
            const auto &g = r.frames[i];
            const auto &e = c.expected[i];
            EXPECT_EQ(std::tie(g.byte, g.start, g.end, g.framing_error, g.noise),
                      std::tie(e.byte, e.start, e.end, e.framing_error, e.noise))
                << c.what << ", frame " << i;
        }
    }
}

TEST(SerialSampling, FramesNotYetSampledWaitForALaterCall) {
    const auto sent = back_to_back("UU", 100);
    const LineReading first = read_line(sent, 105, 0, 1500);
    ASSERT_EQ(first.frames.size(), 1u);
    const LineReading rest = read_line(sent, 105, first.resume, 10'000);
    ASSERT_EQ(rest.frames.size(), 1u);
    EXPECT_EQ(rest.frames[0].byte, 0xD5);
}

// Frames in another format at the same rate: an 8N1 receiver takes a parity
// bit for data or a stop bit; a 9-bit receiver takes an 8N1 stop bit for its
// ninth bit.
TEST(SerialSampling, AReceiverReadsOtherFormatsBitByBit) {
    const auto frame = [](std::uint8_t byte, std::uint16_t word, SerialFormat format, Nanos start) {
        SerialFrame f{byte, start, 0, word, format, false};
        f.end = start + 100 * f.halves() / 2;
        return f;
    };
    struct Case {
        const char *what;
        SerialFrame sent;
        unsigned receiver_bits;
        std::uint16_t word;
        bool framing_error;
    };
    const Case cases[] = {
        {"7E1 'C' read 8N1: the parity bit is bit 7", frame('C', 0xC3, {8, 2}, 0), 8, 0xC3, false},
        {"8E1 'A' read 8N1: parity 0 where the stop bit should be", frame('A', 0x41, {9, 2}, 0), 8, 0x41, true},
        {"8E1 'C' read 8N1: parity 1 passes for a stop bit", frame('C', 0x143, {9, 2}, 0), 8, 0x43, false},
        {"9N1 read 8N1: bit 8 low", frame('A', 0x41, {9, 2}, 0), 8, 0x41, true},
        {"8N1 read by a 9-bit receiver: the stop bit is bit 8", SerialFrame{'A', 0, 1000}, 9, 0x141, false},
    };
    for (const Case &c : cases) {
        const std::vector<SerialFrame> sent{c.sent};
        const LineReading r = read_line(sent, 100, 0, 10'000, c.receiver_bits);
        ASSERT_EQ(r.frames.size(), 1u) << c.what;
        EXPECT_EQ(r.frames[0].word, c.word) << c.what;
        EXPECT_EQ(r.frames[0].framing_error, c.framing_error) << c.what;
    }
}

} // namespace
} // namespace tolvenor::devices
