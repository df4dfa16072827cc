// Framing, checksums, escapes and hex numbers of the remote protocol.
#include <numeric>

#include <gtest/gtest.h>

#include "tolvenor/gdb/hex.h"
#include "tolvenor/gdb/packet.h"

namespace tolvenor::gdb {
namespace {

using Kind = Incoming::Kind;

// Feeds the bytes in one go. State stays in the reader, so a second call on the same reader
// continues where the first one ended.
std::vector<Incoming> read_all(PacketReader &reader, std::string_view bytes) {
    std::vector<Incoming> out;
    reader.feed(bytes, out);
    return out;
}

TEST(Packet, FramesWithModulo256ChecksumInLowerCase) {
    // 0x4f + 0x4b = 0x9a; the `$` and `#` are not part of the sum.
    EXPECT_EQ(frame_packet("OK"), "$OK#9a");
    EXPECT_EQ(frame_packet(""), "$#00");
    // 0xFF bytes overflow the sum many times over.
    EXPECT_EQ(checksum(std::string(3, '\xff')), 0xfd);
}

TEST(Packet, EscapesFramingAndRunLengthCharacters) {
    // `}` then the byte XOR 0x20; the checksum covers the bytes as sent.
    const std::string_view raw = "a$b#c}d*e";
    // `$` is 0x24 and becomes 0x04, `#` 0x23 becomes 0x03, `}` 0x7d becomes `]` and `*` 0x2a
    // becomes 0x0a. The literal is split because b, c and e are hex digits and would otherwise be
    // read as part of the \x escape before them.
    EXPECT_EQ(escape_binary(std::span(reinterpret_cast<const std::uint8_t *>(raw.data()), raw.size())), "a}\x04"
                                                                                                        "b}\x03"
                                                                                                        "c}]d}\x0a"
                                                                                                        "e");
    std::vector<std::uint8_t> all(256);
    std::iota(all.begin(), all.end(), 0);
    const std::string escaped = escape_binary(all);
    // `}` is not in this list, since it introduces the escapes and has to appear.
    EXPECT_EQ(escaped.find_first_of("$#*"), std::string::npos);
    EXPECT_EQ(unescape_binary(escaped), all);
    // An escape at the very end has no byte to apply to, so the whole input is refused.
    EXPECT_FALSE(unescape_binary("ab}"));
}

// Feeding single bytes makes the reader keep its state between calls, even between the two
// checksum digits. The letters of junk lie outside a packet and give no event, which leaves five.
TEST(PacketReader, SplitsAcksInterruptsAndPacketsFedByteByByte) {
    PacketReader reader(64);
    const std::string stream = "+junk-\x03$m0,4#fd$qC#b4";
    std::vector<Incoming> out;
    for (const char c : stream) {
        reader.feed(std::string_view(&c, 1), out);
    }
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0].kind, Kind::Ack);
    EXPECT_EQ(out[1].kind, Kind::Nak);
    EXPECT_EQ(out[2].kind, Kind::Interrupt);
    EXPECT_EQ(out[3].kind, Kind::Packet);
    EXPECT_EQ(out[3].payload, "m0,4");
    EXPECT_EQ(out[4].payload, "qC");
}

TEST(PacketReader, RejectsBadChecksumsAndOverlongPackets) {
    struct Case {
        std::string_view bytes;
        const char *why;
    };
    // The right sum for qC is 0x71 + 0x43 = 0xb4, so b5 is one too high.
    const Case cases[] = {
        {"$qC#b5", "wrong sum"},
        {"$qC#zz", "not hex"},
        {"$0123456789#20", "longer than the limit of 8"},
    };
    for (const Case &c : cases) {
        PacketReader reader(8);
        const auto out = read_all(reader, c.bytes);
        ASSERT_EQ(out.size(), 1u) << c.why;
        EXPECT_EQ(out[0].kind, Kind::BadChecksum) << c.why;
        // The reader is ready for the retransmission.
        const auto again = read_all(reader, "$qC#b4");
        ASSERT_EQ(again.size(), 1u) << c.why;
        EXPECT_EQ(again[0].kind, Kind::Packet) << c.why;
    }
}

// A `$` in data is sent escaped, so a bare one must be a new start. The unfinished m0, is dropped
// without a BadChecksum event.
TEST(PacketReader, ADollarInsideAPacketStartsAgain) {
    PacketReader reader(64);
    const auto out = read_all(reader, "$m0,$qC#b4");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload, "qC");
}

TEST(Hex, ParsesNumbersAndBytesStrictly) {
    EXPECT_EQ(parse_hex_u32("2000FfFf"), 0x2000ffffu);
    // No digits is an error and not zero, so a missing number can be told from a real 0.
    EXPECT_FALSE(parse_hex_u32(""));
    EXPECT_FALSE(parse_hex_u32("123456789")); // over 32 bits
    EXPECT_FALSE(parse_hex_u32("12g"));
    EXPECT_EQ(from_hex("00aB"), (std::vector<std::uint8_t>{0x00, 0xab}));
    // Two digits make a byte, so an odd count is refused.
    EXPECT_FALSE(from_hex("abc"));
    EXPECT_FALSE(from_hex("zz"));
    // No leading zeros, but zero itself still gets one digit.
    EXPECT_EQ(to_hex_number(0), "0");
    EXPECT_EQ(to_hex_number(0x20000010), "20000010");
}

} // namespace
} // namespace tolvenor::gdb
