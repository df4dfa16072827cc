// Running one instruction at a time, for a debugger: its single steps, and
// the blocks that may store while a write watchpoint is set (run one
// instruction at a time so that the store that hits the watchpoint stops
// the core right after it). The engine runs one instruction when the
// slice's stop address is the next instruction and the next block start
// stops it (a branch); a split block keeps the machine's events,
// exceptions and register timing as they are when it runs whole.
#pragma once

#include <cstdint>
#include <optional>

#include "memory.h"
#include "thumb.h"

namespace tolvenor::mcu {

class InstructionStepper {
public:
    explicit InstructionStepper(const Memory &memory) : memory_(memory) {}

    // One instruction is to run from count `ic` on.
    void begin(std::uint64_t ic) { from_ = ic; }
    void cancel() { from_.reset(); }
    bool active() const { return from_.has_value(); }
    // The instruction has run: the count has moved on.
    bool ran(std::uint64_t ic) const { return from_ && ic > *from_; }
    // Taken once, when it has run.
    bool take_done(std::uint64_t ic) {
        if (!ran(ic)) return false;
        from_.reset();
        return true;
    }

    // The block [begin, end) starting at count `ic` (holding `instructions`)
    // is run one instruction at a time, from its first.
    void split(std::uint32_t begin, std::uint32_t end, std::uint64_t ic, std::uint64_t instructions) {
        split_ = Split{begin, end, ic, ic + instructions};
        from_ = ic;
    }
    // The core at `pc`, count `ic`, is still inside the split block: its
    // first instruction not yet run, or a later one.
    bool inside_split(std::uint32_t pc, std::uint64_t ic) const {
        return split_ && pc >= split_->begin && pc < split_->end && (pc != split_->begin || ic == split_->from);
    }
    // The core has left the split block.
    void end_split() { split_.reset(); }
    bool splitting() const { return split_.has_value(); }
    // A register access at `pc` inside the split block is timed at its end,
    // as when the block runs whole (the engine keeps PC up to date only at
    // block boundaries, so the block's own accesses are usually timed there).
    std::optional<std::uint64_t> split_access_ic(std::uint32_t pc) const {
        if (split_ && pc >= split_->begin && pc < split_->end) return split_->to;
        return std::nullopt;
    }

    // The address after the instruction at `pc`.
    std::uint32_t next_instruction(std::uint32_t pc) const {
        const std::uint8_t *code = memory_.host_pointer(pc, 2);
        if (!code) return pc + 2;
        return pc + thumb::length(static_cast<std::uint16_t>(code[0] | code[1] << 8));
    }

private:
    struct Split {
        std::uint32_t begin, end;
        std::uint64_t from; // the count at its start
        std::uint64_t to;   // and at its end
    };

    const Memory &memory_;
    std::optional<std::uint64_t> from_;
    std::optional<Split> split_;
};

} // namespace tolvenor::mcu
