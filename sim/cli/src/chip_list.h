// The --chips option: which of the sockets (A2..A0 = 0..7) hold a chip, and
// of which kind (tolvenor/devices/chip_kind.h).
#pragma once

#include <string>
#include <string_view>

#include "result.h"
#include "tolvenor/devices/chip_kind.h"

namespace tolvenor::cli {

using devices::ChipSockets;

// Parses "0-7", "0,2,5-7", "2=24c32,3=24c256", "0-3=24c256,5": socket numbers
// and inclusive ranges separated by commas, each with =KIND or else holding
// the bench's own 24C64. An empty list means no chip at all. Fails with a
// one-line reason when the text names something that is not a socket or a
// kind, gives one socket two kinds, or puts two chips at one bus address (a
// 24C04 answers at two, a 24C16 at all eight).
Result<ChipSockets> parse_chip_list(std::string_view text);

// The inverse, for messages and reports: "0-7", "0,2,5-7", "0-3=24c256,5",
// "" for none.
std::string format_chip_list(const ChipSockets &chips);

} // namespace tolvenor::cli
