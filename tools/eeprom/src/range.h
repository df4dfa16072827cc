// Addresses and ranges as people type them: decimal or 0x hexadecimal,
// "FROM:TO" with both ends included; either end may be left out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvenor::eeprom {

struct Range {
    unsigned first = 0;
    unsigned last = 0; // included
    unsigned size() const { return last - first + 1; }
    bool contains(unsigned a) const { return a >= first && a <= last; }
    bool operator==(const Range &) const = default;
};

// A number in decimal or 0x hex, at most `limit`; nullopt with `error` set otherwise.
std::optional<unsigned> parse_number(std::string_view text, unsigned limit, std::string &error);
// "FROM:TO", "FROM:", ":TO" or a single address, inside a chip of `chip_size` bytes.
std::optional<Range> parse_range(std::string_view text, unsigned chip_size, std::string &error);
std::string to_string(const Range &r);

} // namespace tolvenor::eeprom
