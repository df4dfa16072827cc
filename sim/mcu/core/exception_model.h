// The processor's exception model (ARMv7-M ARM, B1.5): entry with its stack
// frame, return, the FP registers kept across a handler, HardFault and
// lockup, and when a pending exception can be taken (priorities, PRIMASK).
// Owns the FP context stack and the two reasons to stop the engine at the
// next block boundary: an exception became takeable during an access, or
// one waits for the firmware to clear PRIMASK.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/engine.h"
#include "core/memory.h"
#include "core/stuck_watch.h"
#include "tolvenor/mcu/machine_types.h"
#include "tolvenor/mcu/nvic.h"
#include "tolvenor/mcu/scb.h"

namespace tolvenor::mcu {

// QEMU exception numbers that Unicorn hands to UC_HOOK_INTR.
namespace excp {
constexpr std::uint32_t kUdef = 1, kSwi = 2, kBkpt = 7, kExceptionExit = 8, kNoCp = 17, kInvState = 18;
}

class ExceptionModel {
public:
    ExceptionModel(const Engine &engine, Memory &memory, Reporter &reporter, Nvic &nvic, Scb &scb, StuckWatch &stuck,
                   MachineStats &stats)
        : engine_(engine), memory_(memory), reporter_(reporter), nvic_(nvic), scb_(scb), stuck_(stuck), stats_(stats) {}

    void reset() { fp_stack_.clear(); }

    // Return (B1.5.8), seen as Unicorn's exception-exit with PC = EXC_RETURN.
    void return_from_exception();
    void enter_hard_fault(FaultCause cause, std::uint32_t address);
    // A processor exception Unicorn reported (QEMU number `intno`).
    void handle_cpu_exception(std::uint32_t intno);
    // Enters every exception that can be taken now, highest first.
    void take_pending();
    // True when a pending exception can be taken now.
    bool takeable() const { return nvic_.next_to_take(engine_.primask()).has_value(); }

    // A slice of execution starts: one masked by PRIMASK alone is watched for.
    void begin_slice() { watch_primask_ = engine_.primask() && nvic_.next_to_take(false).has_value(); }
    void end_slice() { watch_primask_ = false; }
    // The engine starts: no stop is pending.
    void clear_block_stop() { stop_at_next_block_ = false; }
    // After the NVIC may have changed: true when an exception can be taken
    // now; one that waits for PRIMASK is watched for.
    bool takeable_after_change() {
        if (!nvic_.take_changed()) {
            return false;
        }
        const bool masked = engine_.primask();
        if (nvic_.next_to_take(masked)) {
            return true;
        }
        if (masked && nvic_.next_to_take(false)) {
            watch_primask_ = true;
        }
        return false;
    }
    // Stopping the engine inside an access leaves its PC at the start of
    // the block although part of it has run: stop at the next block
    // boundary instead.
    void stop_at_next_block() { stop_at_next_block_ = true; }
    // At a block boundary: true (once) when the engine must stop so that an
    // exception can be taken.
    bool must_stop_at_block() {
        if (stop_at_next_block_ || (watch_primask_ && !(engine_.get(UC_ARM_REG_PRIMASK) & 1))) {
            stop_at_next_block_ = false;
            return true;
        }
        return false;
    }

private:
    struct FpContext {
        std::array<std::uint32_t, 16> s{};
        std::uint32_t fpscr = 0;
    };

    void enter_exception(int exc);
    void write_word(std::uint32_t addr, std::uint32_t v);
    std::uint32_t read_word(std::uint32_t addr);
    void fault_during_stacking(std::uint32_t addr);
    void save_fp();
    void restore_fp();

    const Engine &engine_;
    Memory &memory_;
    Reporter &reporter_;
    Nvic &nvic_;
    Scb &scb_;
    StuckWatch &stuck_;
    MachineStats &stats_;
    std::vector<FpContext> fp_stack_;
    bool stop_at_next_block_ = false;
    bool watch_primask_ = false;
};

} // namespace tolvenor::mcu
