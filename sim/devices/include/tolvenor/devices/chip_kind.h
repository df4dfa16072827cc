// The 24-series parts a bench socket can hold, as data: every size, page and
// address width the model, the chip files, the options and the tests use
// comes from this one table.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvenor::devices {

// Three address pins (A2..A0): at most eight chips share one bus, in sockets
// 0..7 at bus addresses 0x50..0x57.
inline constexpr int kChipSockets = 8;

struct ChipKind {
    std::string_view name; // as the options spell it: "24c64"
    std::size_t size;      // bytes; a power of two
    std::size_t page_size; // bytes one write transfer can program; a power of two
    int address_bytes;     // memory address bytes after the bus address
    bool operator==(const ChipKind &) const = default;
};

// Page sizes as the parts' datasheets give them (Microchip 24LC32A..24LC512,
// Atmel AT24C32..AT24C512 alike). The largest part needs all 16 address bits;
// the smaller ones ignore the bits above their size.
inline constexpr auto kChipKinds = std::to_array<ChipKind>({
    {"24c32", 4096, 32, 2},
    {"24c64", 8192, 32, 2},
    {"24c128", 16384, 64, 2},
    {"24c256", 32768, 64, 2},
    {"24c512", 65536, 128, 2},
});
inline constexpr std::size_t kMaxPageSize = std::ranges::max(kChipKinds, {}, &ChipKind::page_size).page_size;

// What the bench holds by default, and what the firmware is written for.
inline constexpr ChipKind kBenchChip = kChipKinds[1];

// By name, case-insensitively ("24C256" or "24c256"); nullopt when unknown.
std::optional<ChipKind> find_chip_kind(std::string_view name);
// "24c32, 24c64, ...", for messages and help.
std::string chip_kind_names();

// What each socket holds: a chip of some kind, or nothing.
using ChipSockets = std::array<std::optional<ChipKind>, kChipSockets>;
// Every socket holding the bench's own chip.
inline ChipSockets full_sockets() {
    ChipSockets all;
    all.fill(kBenchChip);
    return all;
}

} // namespace tolvenor::devices
