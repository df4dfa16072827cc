// Framing of the remote serial protocol: `$payload#cs` with a two-digit
// modulo-256 checksum, `}` escapes (the byte XOR 0x20), the `+`/`-`
// acknowledgements and the out-of-band interrupt byte 0x03. GDB never
// run-length encodes what it sends, and these replies are never encoded
// either, so a `*` in reply data is escaped like the framing characters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenor::gdb {

std::uint8_t checksum(std::string_view payload);

// The framed packet for `payload`, which is sent as it is: replies are hex
// or plain text, and binary data comes through escape_binary() first.
std::string frame_packet(std::string_view payload);

// Bytes with `$`, `#`, `}` and `*` escaped, for binary data (qXfer, X).
std::string escape_binary(std::span<const std::uint8_t> bytes);
// The payload bytes with `}` escapes undone; empty on a dangling `}`.
std::optional<std::vector<std::uint8_t>> unescape_binary(std::string_view data);

// One thing read from the debugger's byte stream.
struct Incoming {
    enum class Kind : std::uint8_t { Packet, BadChecksum, Ack, Nak, Interrupt };
    Kind kind;
    std::string payload; // Packet: as sent, escapes still in place
};

// Splits the byte stream into packets, acks and interrupts. Bytes outside a
// packet that mean nothing are dropped; a packet over `limit` bytes is cut
// off and reported as a bad checksum so the sender retransmits.
class PacketReader {
public:
    explicit PacketReader(std::size_t limit) : limit_(limit) {}
    // Appends what `bytes` completes to `out`.
    void feed(std::string_view bytes, std::vector<Incoming> &out);

private:
    enum class State : std::uint8_t { Idle, Payload, Check1, Check2 };
    std::size_t limit_;
    State state_ = State::Idle;
    std::string payload_;
    bool overflow_ = false;
    char check_hi_ = 0;
};

} // namespace tolvenor::gdb
