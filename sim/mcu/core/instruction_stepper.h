// Running one instruction at a time, for a debugger's single steps. The
// engine runs one instruction when the slice's stop address is the next
// instruction and the next block start stops it (a branch).
#pragma once

#include <cstdint>
#include <optional>

#include "core/memory.h"
#include "core/thumb.h"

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
        if (!ran(ic)) {
            return false;
        }
        from_.reset();
        return true;
    }

    // The address after the instruction at `pc`.
    std::uint32_t next_instruction(std::uint32_t pc) const {
        const std::uint8_t *code = memory_.host_pointer(pc, 2);
        if (!code) {
            return pc + 2;
        }
        return pc + thumb::length(static_cast<std::uint16_t>(code[0] | code[1] << 8));
    }

private:
    const Memory &memory_;
    std::optional<std::uint64_t> from_;
};

} // namespace tolvenor::mcu
