// What the machine remembers of each block the engine runs: its instruction
// count (virtual time counts instructions) and whether it holds a store (the
// loop skipper needs no RAM comparison for a pass that cannot store).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/memory.h"
#include "core/thumb.h"

namespace tolvenor::mcu {

class BlockTable {
public:
    struct Info {
        std::uint32_t instructions;
        bool may_store;
    };

    explicit BlockTable(const Memory &memory) : memory_(memory) {}

    // Remembered per flash address (a block is entered at the same address
    // with the same size again and again; the size is kept to tell blocks of
    // one start apart): size << 16, the may-store bit (a block of at most
    // 0xFFFF bytes has fewer than 0x8000 instructions) and the count.
    // Asked at every block start: the remembered case stays inline.
    [[gnu::always_inline]] Info info(std::uint32_t addr, std::uint32_t size) {
        const std::uint32_t off = addr >= kFlashBase ? addr - kFlashBase : addr;
        if (off >= kFlashSize || size > 0xFFFF) {
            return decode(addr, size);
        }
        std::uint32_t &slot = slots_[off / 2];
        if ((slot >> 16) != size) {
            slot = remember(addr, size);
        }
        return {slot & kSlotCount, (slot & kSlotMayStore) != 0};
    }

    // Number of instructions in [addr, addr + size).
    std::uint32_t count_instructions(std::uint32_t addr, std::uint32_t size) const {
        const std::uint8_t *code = memory_.host_pointer(addr, size);
        if (!code) {
            return std::max<std::uint32_t>(1, size / 2);
        }
        return thumb::count_instructions({code, size});
    }

    // The code changed: nothing remembered holds.
    void forget() { std::fill(slots_.begin(), slots_.end(), 0); }

private:
    static constexpr std::uint32_t kSlotMayStore = 0x8000, kSlotCount = 0x7FFF;

    [[gnu::noinline]] Info decode(std::uint32_t addr, std::uint32_t size) const {
        return {count_instructions(addr, size), may_store(addr, size)};
    }
    [[gnu::noinline]] std::uint32_t remember(std::uint32_t addr, std::uint32_t size) const {
        return (size << 16) | (may_store(addr, size) ? kSlotMayStore : 0) | count_instructions(addr, size);
    }

    // True when a store instruction lies in [addr, addr + size); code
    // outside flash and SRAM is taken to store.
    bool may_store(std::uint32_t addr, std::uint32_t size) const {
        const std::uint8_t *code = memory_.host_pointer(addr, size);
        return !code || thumb::any_may_store({code, size});
    }

    const Memory &memory_;
    std::vector<std::uint32_t> slots_ = std::vector<std::uint32_t>(kFlashSize / 2, 0);
};

} // namespace tolvenor::mcu
