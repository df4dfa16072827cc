/*
 * Turns typed text into checked numbers and inclusive ranges, and ranges back into hexadecimal
 * text. parse_range() splits at the first colon and hands each non-empty side to parse_number(),
 * which applies the limit and words the error, so its failures pass straight up. The order of the
 * two ends is checked last, once both are known.
 */
#include "range.h"

#include <charconv>
#include <cstdio>

namespace tolvenor::eeprom {

std::optional<unsigned> parse_number(std::string_view text, unsigned limit, std::string &error) {
    int base = 10;
    std::string_view digits = text;
    // A bare "0x" keeps base 10, so parsing stops at the x and the text is refused as not a
    // number.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // from_chars stops quietly at the first foreign character, so end must be compared. On
    // overflow it still passes the digits, which leaves that case to the range message below.
    if (digits.empty() || ec == std::errc::invalid_argument || end != digits.data() + digits.size()) {
        error = "'" + std::string(text) + "' is not a number (decimal, or hexadecimal with 0x)";
        return std::nullopt;
    }
    if (ec == std::errc::result_out_of_range || value > limit) {
        error = "'" + std::string(text) + "' is beyond " + std::to_string(limit);
        return std::nullopt;
    }
    return static_cast<unsigned>(value);
}

std::optional<Range> parse_range(std::string_view text, unsigned chip_size, std::string &error) {
    const unsigned top = chip_size - 1;
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        const auto a = parse_number(text, top, error);
        if (!a) {
            return std::nullopt;
        }
        return Range{*a, *a};
    }
    const std::string_view from = text.substr(0, colon);
    const std::string_view to = text.substr(colon + 1);
    // A missing end keeps its default: with 8192 bytes, "8000:" gives 8000 to 8191 and ":" alone
    // the whole chip.
    Range r{0, top};
    if (!from.empty()) {
        const auto a = parse_number(from, top, error);
        if (!a) {
            return std::nullopt;
        }
        r.first = *a;
    }
    if (!to.empty()) {
        const auto b = parse_number(to, top, error);
        if (!b) {
            return std::nullopt;
        }
        r.last = *b;
    }
    if (r.last < r.first) {
        error = "range '" + std::string(text) + "' ends before it starts";
        return std::nullopt;
    }
    return r;
}

std::string to_string(const Range &r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%04X:0x%04X", r.first, r.last);
    return buf;
}

} // namespace tolvenor::eeprom
