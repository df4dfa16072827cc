/*
 * Looks up chip kinds in a fixed table by name, ignoring case, and lists the known names as text.
 */
#include "tolvenor/devices/chip_kind.h"

#include <algorithm>
#include <cctype>

namespace tolvenor::devices {

std::optional<ChipKind> find_chip_kind(std::string_view name) {
    for (const ChipKind &k : kChipKinds) {
        // Lengths must match too, so a prefix finds nothing. The casts matter because tolower is
        // undefined for negative char values.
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

} // namespace tolvenor::devices
