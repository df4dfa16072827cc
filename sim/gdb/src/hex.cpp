/*
 * Converts between raw bytes or numbers and the hex text of the protocol. Both encoders index one
 * lower-case digit table, high nibble first. Both decoders look up each character through the same
 * helper, take a negative result as a non-digit, and then return nullopt instead of the part
 * decoded so far.
 */
#include "tolvenor/gdb/hex.h"

#include "tolvenor/support/bytes_text.h"

namespace tolvenor::gdb {
namespace {

constexpr std::string_view kDigits = "0123456789abcdef";

constexpr auto digit_value = support::hex_digit_value;

} // namespace

void append_hex(std::string &out, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    append_hex(out, bytes);
    return out;
}

std::string to_hex(std::string_view text) {
    return to_hex(std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()));
}

std::string to_hex_number(std::uint64_t value) {
    std::string out;
    // The body runs once even for zero, which gives "0". Digits come out lowest first, so each
    // goes in at the front: 0x1a0 builds "0", "a0", "1a0".
    do {
        out.insert(out.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return out;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit_value(text[i]);
        const int lo = digit_value(text[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return bytes;
}

std::optional<std::uint32_t> parse_hex_u32(std::string_view text) {
    // Eight digits fill 32 bits exactly, so the shift below never pushes out a set bit. Empty text
    // is refused, not read as zero.
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        const int d = digit_value(c);
        if (d < 0) {
            return std::nullopt;
        }
        value = value << 4 | static_cast<std::uint32_t>(d);
    }
    return value;
}

} // namespace tolvenor::gdb
