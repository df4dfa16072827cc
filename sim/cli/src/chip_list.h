// The --chips option: which of the eight sockets (A2..A0 = 0..7) hold a chip.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "tolvenor/devices/eeprom24.h"

namespace tolvenor::cli {

using ChipSet = std::array<bool, devices::kChipSockets>;

// Parses "0-7", "0,2,5-7", "3": socket numbers and inclusive ranges separated
// by commas. An empty list means no chip at all. Returns the set, or a
// one-line reason when the text names something that is not a socket.
std::variant<ChipSet, std::string> parse_chip_list(std::string_view text);

// The inverse, for messages and reports: "0-7", "0,2,5-7", "" for none.
std::string format_chip_list(const ChipSet &chips);

} // namespace tolvenor::cli
