// The processor's memories: the flash (also seen at 0, since the chip boots
// from flash) and the SRAM, as host buffers the engine maps directly. Owns
// the buffers and the way from an address to its bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "tolvenor/mcu/machine_types.h"

namespace tolvenor::mcu {

struct Memory {
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashSize, 0xFF);
    std::vector<std::uint8_t> sram = std::vector<std::uint8_t>(kSramSize, 0);

    // The bytes [addr, addr + size) in flash or SRAM, or nullptr elsewhere.
    const std::uint8_t *host_pointer(std::uint32_t addr, std::uint32_t size) const {
        if (addr < kFlashSize && addr + size <= kFlashSize) {
            return flash.data() + addr;
        }
        if (addr >= kFlashBase && addr - kFlashBase + size <= kFlashSize) {
            return flash.data() + (addr - kFlashBase);
        }
        if (addr >= kSramBase && addr - kSramBase + size <= kSramSize) {
            return sram.data() + (addr - kSramBase);
        }
        return nullptr;
    }

    // The SRAM word at `addr`, or nullptr when it does not lie wholly in SRAM.
    std::uint8_t *sram_word(std::uint32_t addr) {
        return addr >= kSramBase && addr - kSramBase <= kSramSize - 4 ? sram.data() + (addr - kSramBase) : nullptr;
    }
};

} // namespace tolvenor::mcu
