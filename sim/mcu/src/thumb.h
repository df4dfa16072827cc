// Thumb and Thumb-2 decoding for the machine's bookkeeping (ARMv7-M ARM,
// A5.1-A5.3): how long an instruction is, and whether it may write memory.
// Pure functions on halfwords and code bytes; the machine uses them to count
// a block's instructions and to know which blocks of a loop may store.
#pragma once

#include <cstdint>
#include <span>

namespace tolvenor::mcu::thumb {

// The first halfword of a 32-bit encoding starts with 0b11101, 0b11110 or 0b11111 (A5.1).
constexpr bool is_wide(std::uint16_t hw1) { return (hw1 >> 11) >= 0x1D; }

// Bytes in the instruction whose first halfword is `hw1`.
constexpr unsigned length(std::uint16_t hw1) { return is_wide(hw1) ? 4 : 2; }

// True when the instruction whose first halfword is `hw1` may write memory:
// the store encodings, store-multiple and push, and coprocessor stores.
constexpr bool may_store(std::uint16_t hw1) {
    if (!is_wide(hw1)) {
        if ((hw1 & 0xF000) == 0x5000) return ((hw1 >> 9) & 7) < 3; // STR, STRH, STRB (register)
        const std::uint16_t top5 = hw1 & 0xF800;
        return top5 == 0x6000 || top5 == 0x7000 || top5 == 0x8000 || top5 == 0x9000 || top5 == 0xC000 ||
               (hw1 & 0xFE00) == 0xB400; // STR/STRB/STRH (immediate), STR (SP), STM, PUSH
    }
    if ((hw1 & 0xFE00) == 0xE800) return !(hw1 & 0x10); // STM/STMDB, STRD, STREX
    if ((hw1 & 0xFF10) == 0xF800) return true;          // STR/STRH/STRB (wide)
    if ((hw1 & 0xEE10) == 0xEC00) return true;          // VSTR, VSTM, VPUSH, STC, MCRR
    return false;
}

inline std::uint16_t halfword(std::span<const std::uint8_t> code, std::size_t off) {
    return static_cast<std::uint16_t>(code[off] | (code[off + 1] << 8));
}

// Instructions in `code`, which starts at an instruction boundary.
inline std::uint32_t count_instructions(std::span<const std::uint8_t> code) {
    std::uint32_t n = 0;
    for (std::size_t off = 0; off < code.size(); off += length(halfword(code, off))) ++n;
    return n;
}

// True when an instruction in `code` may write memory.
inline bool any_may_store(std::span<const std::uint8_t> code) {
    for (std::size_t off = 0; off < code.size(); off += length(halfword(code, off)))
        if (may_store(halfword(code, off))) return true;
    return false;
}

} // namespace tolvenor::mcu::thumb
