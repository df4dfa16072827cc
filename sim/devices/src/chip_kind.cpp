/*
 * Looks up chip kinds by name and works out which I2C addresses a chip answers at in a given
 * socket. address_clash compares those address ranges for the fitted chips, and its message takes
 * them from the same bus_addresses calculation.
 */
#include "tolvenor/devices/chip_kind.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace tolvenor::devices {

std::optional<ChipKind> find_chip_kind(std::string_view name) {
    for (const ChipKind &k : kChipKinds) {
        // Names of different length never match, so a prefix finds nothing; the unsigned char
        // casts keep tolower defined for negative chars.
        const bool same = std::ranges::equal(name, k.name, [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
        if (same) {
            return k;
        }
    }
    return std::nullopt;
}

std::string chip_kind_names() {
    std::string out;
    for (const ChipKind &k : kChipKinds) {
        if (!out.empty()) {
            out += ", ";
        }
        out += k.name;
    }
    return out;
}

BusAddresses bus_addresses(const ChipKind &kind, int socket) {
    const int count = 1 << kind.block_bits();
    // Socket bits below count are dropped because the chip answers at all those addresses: with
    // one block bit count is 2, so sockets 0 and 1 give the same first address.
    const int pins = socket & (kChipSockets - 1) & ~(count - 1);
    return {static_cast<std::uint8_t>(kChipBaseAddress | pins), count};
}

namespace {

std::string describe(const ChipKind &kind, int socket) {
    const BusAddresses a = bus_addresses(kind, socket);
    char range[16];
    if (a.count == 1) {
        std::snprintf(range, sizeof range, "0x%02X", a.first);
    } else {
        std::snprintf(range, sizeof range, "0x%02X-0x%02X", a.first, a.first + a.count - 1);
    }
    return "the " + std::string(kind.name) + " in socket " + std::to_string(socket) + " (" + range + ")";
}

} // namespace

std::optional<std::string> address_clash(const ChipSockets &chips) {
    for (int s = 0; s < kChipSockets; ++s) {
        for (int t = s + 1; t < kChipSockets; ++t) {
            const auto &a = chips[static_cast<std::size_t>(s)];
            const auto &b = chips[static_cast<std::size_t>(t)];
            if (!a || !b) {
                continue;
            }
            const BusAddresses x = bus_addresses(*a, s);
            const BusAddresses y = bus_addresses(*b, t);
            // Half-open ranges: neighbours that merely touch do not clash. Only the first
            // overlapping pair is reported.
            if (x.first < y.first + y.count && y.first < x.first + x.count) {
                return describe(*a, s) + " and " + describe(*b, t) + " answer at the same bus address";
            }
        }
    }
    return std::nullopt;
}

} // namespace tolvenor::devices
