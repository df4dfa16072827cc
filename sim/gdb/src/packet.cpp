/*
 * Builds outgoing packets and takes the incoming byte stream apart. PacketReader walks the stream
 * one character at a time as a state machine: `$` opens the payload, `#` closes it, and two
 * checksum digits decide whether it is handed on. State and partial payload live in the object, so
 * a packet may be spread over several feed() calls. The checksum covers the bytes as sent, so
 * undoing escapes is left to a later unescape_binary().
 */
#include "tolvenor/gdb/packet.h"

#include "tolvenor/gdb/hex.h"

namespace tolvenor::gdb {
namespace {

constexpr char kStart = '$';
constexpr char kEnd = '#';
constexpr char kEscape = '}';
constexpr char kRunLength = '*';
constexpr std::uint8_t kEscapeXor = 0x20;
constexpr char kInterrupt = '\x03';

bool needs_escape(char c) { return c == kStart || c == kEnd || c == kEscape || c == kRunLength; }

void append_escaped(std::string &out, char c) {
    if (needs_escape(c)) {
        out += kEscape;
        // `#` (0x23) goes out as `}` and 0x03; the same XOR brings it back.
        out += static_cast<char>(c ^ kEscapeXor);
    } else {
        out += c;
    }
}

} // namespace

std::uint8_t checksum(std::string_view payload) {
    unsigned sum = 0;
    for (const char c : payload) {
        sum += static_cast<unsigned char>(c);
    }
    return static_cast<std::uint8_t>(sum);
}

std::string frame_packet(std::string_view payload) {
    // For "OK" the sum is 0x4F + 0x4B = 0x9A, framed as `$OK#9a`.
    const std::uint8_t sum = checksum(payload);
    std::string out;
    out.reserve(payload.size() + 4);
    out += kStart;
    out += payload;
    out += kEnd;
    append_hex(out, std::span(&sum, 1));
    return out;
}

std::string escape_binary(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const std::uint8_t b : bytes) {
        append_escaped(out, static_cast<char>(b));
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> unescape_binary(std::string_view data) {
    std::vector<std::uint8_t> out;
    out.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] != kEscape) {
            out.push_back(static_cast<std::uint8_t>(data[i]));
            continue;
        }
        // Steps onto the escaped byte; a `}` at the very end has none.
        if (++i == data.size()) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(data[i] ^ kEscapeXor));
    }
    return out;
}

void PacketReader::feed(std::string_view bytes, std::vector<Incoming> &out) {
    for (const char c : bytes) {
        switch (state_) {
        case State::Idle:
            if (c == kStart) {
                payload_.clear();
                overflow_ = false;
                state_ = State::Payload;
            } else if (c == '+') {
                out.push_back({Incoming::Kind::Ack, {}});
            } else if (c == '-') {
                out.push_back({Incoming::Kind::Nak, {}});
            } else if (c == kInterrupt) {
                out.push_back({Incoming::Kind::Interrupt, {}});
            }
            break;
        // 0x03, `+` and `-` count as data here; they have a meaning of their own only in Idle.
        case State::Payload:
            if (c == kEnd) {
                state_ = State::Check1;
            } else if (c == kStart) { // the sender gave up on the last one
                payload_.clear();
                overflow_ = false;
            } else if (payload_.size() < limit_) {
                payload_ += c;
            } else {
                // The excess is dropped but the state stays, so the reader still finds this
                // packet's `#` and is in step for the next one.
                overflow_ = true;
            }
            break;
        case State::Check1:
            check_hi_ = c;
            state_ = State::Check2;
            break;
        case State::Check2: {
            state_ = State::Idle;
            const char digits[] = {check_hi_, c};
            const auto sum = parse_hex_u32(std::string_view(digits, 2));
            // sum is empty if either character is not a hex digit, which counts as a bad checksum
            // as well.
            if (overflow_ || !sum || *sum != checksum(payload_)) {
                out.push_back({Incoming::Kind::BadChecksum, {}});
            } else {
                out.push_back({Incoming::Kind::Packet, std::move(payload_)});
            }
            payload_.clear();
            break;
        }
        }
    }
}

} // namespace tolvenor::gdb
