// The 24-series parts a bench socket can hold, as data: every size, page and
// address width the model, the chip files, the options and the tests use
// comes from this one table.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvenor::devices {

// Three address pins (A2..A0): at most eight chips share one bus, in sockets
// 0..7 at bus addresses 0x50..0x57.
inline constexpr int kChipSockets = 8;
// The bus address of socket 0 (A2..A0 low).
inline constexpr std::uint8_t kChipBaseAddress = 0x50;

struct ChipKind {
    std::string_view name; // as the options spell it: "24c64"
    std::size_t size;      // bytes; a power of two
    std::size_t page_size; // bytes one write transfer can program; a power of two
    int address_bytes;     // memory address bytes after the bus address
    bool operator==(const ChipKind &) const = default;

    // A part with one address byte and more than 256 bytes takes its top
    // address bits from the device address, in place of A0, A1, A2 from the
    // bottom up: a 24C04 answers at two bus addresses, a 24C16 at all eight.
    constexpr int block_bits() const {
        int bits = 0;
        while (address_bytes == 1 && (std::size_t{256} << bits) < size) {
            ++bits;
        }
        return bits;
    }
};

// Page sizes as the parts' datasheets give them (Microchip 24LC01B..24LC512,
// Atmel AT24C01A..AT24C512 alike). The largest part needs all 16 address bits;
// the smaller ones ignore the bits above their size.
inline constexpr auto kChipKinds = std::to_array<ChipKind>({
    {"24c01", 128, 8, 1},
    {"24c02", 256, 8, 1},
    {"24c04", 512, 16, 1},
    {"24c08", 1024, 16, 1},
    {"24c16", 2048, 16, 1},
    {"24c32", 4096, 32, 2},
    {"24c64", 8192, 32, 2},
    {"24c128", 16384, 64, 2},
    {"24c256", 32768, 64, 2},
    {"24c512", 65536, 128, 2},
});
inline constexpr std::size_t kMaxPageSize = std::ranges::max(kChipKinds, {}, &ChipKind::page_size).page_size;

// A row of the table by its exact name; a name that is not there does not compile.
consteval ChipKind chip_kind_named(std::string_view name) {
    for (const ChipKind &k : kChipKinds) {
        if (k.name == name) {
            return k;
        }
    }
    throw "no chip kind of that name";
}

// What the bench holds by default, and what the firmware is written for.
inline constexpr ChipKind kBenchChip = chip_kind_named("24c64");

// The kinds that take two address bytes, as the firmware sends them: one bus
// address each, so any mix of them fills the eight sockets.
inline constexpr auto kTwoAddressByteKinds = [] {
    constexpr auto count = std::ranges::count(kChipKinds, 2, &ChipKind::address_bytes);
    std::array<ChipKind, count> kinds{};
    std::ranges::copy_if(kChipKinds, kinds.begin(), [](const ChipKind &k) { return k.address_bytes == 2; });
    return kinds;
}();

// By name, case-insensitively ("24C256" or "24c256"); nullopt when unknown.
std::optional<ChipKind> find_chip_kind(std::string_view name);
// "24c01, 24c02, ...", for messages and help.
std::string chip_kind_names();

// The bus addresses a chip answers at: `count` of them from `first`.
struct BusAddresses {
    std::uint8_t first;
    int count;
};
// For a chip of `kind` in `socket` (A2..A0): the pins a part takes as block
// bits are not connected inside it.
BusAddresses bus_addresses(const ChipKind &kind, int socket);

// What each socket holds: a chip of some kind, or nothing.
using ChipSockets = std::array<std::optional<ChipKind>, kChipSockets>;
// Every socket holding the bench's own chip.
inline ChipSockets full_sockets() {
    ChipSockets all;
    all.fill(kBenchChip);
    return all;
}

// Two chips that would answer at the same bus address, named with their
// sockets, kinds and addresses: "the 24c04 in socket 2 (0x52-0x53) and the
// 24c64 in socket 3 (0x53) answer at the same bus address"; nullopt when the
// chips can share the bus.
std::optional<std::string> address_clash(const ChipSockets &chips);

} // namespace tolvenor::devices
