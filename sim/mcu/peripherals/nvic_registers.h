// NVIC registers (ARMv7-M ARM B3.4): arrays of one register per 32 lines
// (or 4 priorities), each declared from its array and index. Shared by the
// model and its tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "registers/register_field.h"
#include "tolvenor/mcu/nvic.h"

namespace tolvenor::mcu::nvic {

using mmio::Layout;

// "ISER3": the name of one register of an array, made at compile time.
struct IndexedName {
    char text[8]{};
    std::size_t size = 0;
};
constexpr IndexedName indexed_name(std::string_view prefix, unsigned n) {
    IndexedName r;
    for (char c : prefix) {
        r.text[r.size++] = c;
    }
    if (n >= 10) {
        r.text[r.size++] = static_cast<char>('0' + n / 10);
    }
    r.text[r.size++] = static_cast<char>('0' + n % 10);
    return r;
}

// The register arrays of ARMv7-M ARM B3.4.3. The Cortex-M4 decodes them for
// 240 lines; the bits and priority bytes of lines this chip lacks are reserved.
enum class Array { ISER, ICER, ISPR, ICPR, IABR, IPR };

constexpr std::string_view prefix(Array a) {
    constexpr std::string_view names[] = {"ISER", "ICER", "ISPR", "ICPR", "IABR", "IPR"};
    return names[static_cast<int>(a)];
}
constexpr std::uint32_t first_offset(Array a) { return a == Array::IPR ? 0x300 : 0x80 * static_cast<std::uint32_t>(a); }
constexpr unsigned count(Array a) { return a == Array::IPR ? 60 : 8; }

// Bit b of word n of a one-bit-per-line array is line 32n + b.
constexpr std::uint32_t lines_of_word(unsigned n) {
    const int lines = std::clamp(Nvic::kIrqs - 32 * static_cast<int>(n), 0, 32);
    return lines == 32 ? ~0u : (1u << lines) - 1u;
}
// Byte k of IPRn is the priority of line 4n + k: bits [7:4] implemented, [3:0] read as zero.
constexpr std::uint32_t priority_bytes(unsigned n, std::uint8_t bits) {
    std::uint32_t m = 0;
    for (unsigned k = 0; k < 4; ++k) {
        if (4 * n + k < Nvic::kIrqs) {
            m |= std::uint32_t{bits} << (8 * k);
        }
    }
    return m;
}

constexpr Layout layout_of(Array a, unsigned n) {
    switch (a) {
    case Array::IPR:
        return Layout{.modelled = priority_bytes(n, Nvic::kPriorityMask),
                      .status = priority_bytes(n, static_cast<std::uint8_t>(~Nvic::kPriorityMask))};
    case Array::IABR: return Layout{.status = lines_of_word(n)}; // read-only
    default: return Layout{.modelled = lines_of_word(n)};        // write 1 to set or clear, read the state
    }
}

template <Array A, unsigned N>
struct Reg {
    static constexpr std::uint32_t offset = first_offset(A) + 4 * N;
    static constexpr IndexedName label = indexed_name(prefix(A), N);
    static constexpr std::string_view name{label.text, label.size};
    static constexpr Layout layout = layout_of(A, N);
    static_assert(layout.consistent());
};

} // namespace tolvenor::mcu::nvic
