// What an EEPROM test writes: each pattern's byte for each address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "range.h"

namespace tolvenor::eeprom {

enum class Pattern {
    Erase,   // bank erase, then every byte must read 0xFF
    Zeros,   // 0x00: every bit programmed
    Checker, // 0x55 at even addresses, 0xAA at odd: neighbouring bits differ
    Address, // low byte XOR high byte of the address: shows address-line faults
    Random,  // seeded, repeatable
};

std::string_view pattern_name(Pattern p);
std::optional<Pattern> parse_pattern(std::string_view name);
// "erase,zeros,..." in the order given; nullopt with `error` for an unknown name.
std::optional<std::vector<Pattern>> parse_patterns(std::string_view list, std::string &error);
std::vector<Pattern> default_patterns();
// "erase,zeros,...": every pattern's name, in the default order.
std::string pattern_list();

std::uint8_t pattern_byte(Pattern p, unsigned address, std::uint64_t seed);
std::vector<std::uint8_t> pattern_bytes(Pattern p, const Range &r, std::uint64_t seed);

// A chip that answers for fewer bytes than the socket's range aliases
// address A to A mod its size. Given what the range held before a pass,
// the writes of the pass in order (address, value) and what it read after,
// returns the smallest power-of-two size (32..4096) that explains the read
// exactly, or nullopt.
std::optional<unsigned> find_wraparound(const Range &r, const std::vector<std::optional<std::uint8_t>> &before,
                                        const std::vector<std::pair<unsigned, std::uint8_t>> &writes,
                                        const std::vector<std::optional<std::uint8_t>> &after);

// A read that shows its bytes repeating with a period below `chip_size`
// (a smaller chip in the socket): the period, or nullopt. Contents that
// repeat within 32 bytes tell nothing and give nullopt.
std::optional<unsigned> find_repeat(const Range &r, const std::vector<std::optional<std::uint8_t>> &cells,
                                    unsigned chip_size);
std::string repeat_text(unsigned chip_bytes);
// " (a 24c32? give --chip 24c32)" for a kind of that size, else "".
std::string chip_hint(unsigned chip_bytes);

} // namespace tolvenor::eeprom
