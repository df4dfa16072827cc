// What the machine's parts and their users share: the memory map, a named
// code range, and the machine's running counts.
#pragma once

#include <cstdint>
#include <string>

namespace tolvenor::mcu {

constexpr std::uint32_t kFlashBase = 0x08000000, kFlashSize = 512 * 1024;
constexpr std::uint32_t kSramBase = 0x20000000, kSramSize = 128 * 1024;

// A code range (a function) in which a processor that keeps spinning is stuck.
struct CodeRange {
    std::string name;
    std::uint32_t first = 0;
    std::uint32_t end = 0; // one past the last byte
};

struct MachineStats {
    std::uint64_t slices = 0;     // uc_emu_start calls
    std::uint64_t exceptions = 0; // exception entries
    std::uint64_t skips = 0;      // polling loops jumped to their next event
    std::uint64_t skipped_instructions = 0;
    std::uint64_t failed_checks = 0; // loop candidates that turned out to do work
};

} // namespace tolvenor::mcu
