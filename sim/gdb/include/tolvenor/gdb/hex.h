// Hexadecimal text as the remote protocol writes numbers and data: lower
// case out, either case in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenor::gdb {

void append_hex(std::string &out, std::span<const std::uint8_t> bytes);
std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view text);
// A number in hex with no leading zeros ("0" for zero).
std::string to_hex_number(std::uint64_t value);

// Pairs of hex digits; empty on an odd length or a non-hex character.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

// A number in hex (1 to 8 digits, no prefix).
std::optional<std::uint32_t> parse_hex_u32(std::string_view text);

} // namespace tolvenor::gdb
