// What a debugger does to the machine: breakpoints, watchpoints, single
// steps, and register and memory access that never disturbs the board
// (peripheral reads are peeks). Nothing here costs a run without a debugger.
// No engine code hook is ever used (one, even on an address never run,
// upsets exception entry and return in Unicorn 2.0.1), so:
// - the image is never patched: a breakpoint is looked for in each block as
//   the block starts, and the run then goes to it as its stop address;
// - memory hooks see watched accesses, and the core stops at the end of
//   the block that made one, a few instructions on, as the asynchronous
//   data watchpoints of the DWT do (ARMv7-M ARM, C1.8). Blocks are not run
//   one instruction at a time for a watchpoint: with Unicorn 2.0.1 each such
//   run translates code whose room the engine never reuses until its 1 GiB
//   buffer is full, and the flush it then makes in the middle of a run
//   crashes it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/engine.h"
#include "core/memory.h"
#include "core/peripheral_bus.h"
#include "core/virtual_clock.h"
#include "tolvenor/gdb/debug_target.h"

namespace tolvenor::mcu {

// Why the debugger's hooks stopped the engine.
struct DebugHit {
    enum class Kind : std::uint8_t { Breakpoint, Watchpoint, Step } kind;
    std::optional<gdb::WatchHit> watch;
};

class MachineDebug {
public:
    MachineDebug(Engine &engine, Memory &memory, PeripheralBus &bus, VirtualClock &clock);
    ~MachineDebug();
    MachineDebug(const MachineDebug &) = delete;
    MachineDebug &operator=(const MachineDebug &) = delete;

    // Registers by GDB number, little-endian.
    bool read_register(unsigned number, std::span<std::uint8_t> value) const;
    bool write_register(unsigned number, std::span<const std::uint8_t> value);
    // Flash and SRAM directly, peripherals by peek (read) and the bus's
    // write path (write). Return the bytes done.
    std::size_t read_memory(std::uint32_t address, std::span<std::uint8_t> out) const;
    std::size_t write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes);

    bool add_breakpoint(std::uint32_t address);
    bool remove_breakpoint(std::uint32_t address);
    bool add_watchpoint(gdb::WatchKind kind, std::uint32_t address, std::uint32_t length);
    bool remove_watchpoint(gdb::WatchKind kind, std::uint32_t address, std::uint32_t length);
    void clear();

    // Breakpoints, watchpoints or a step are in force: the run loop must run
    // every instruction (no loop skipping, no jump over a stuck spin).
    bool engaged() const { return !breakpoints_.empty() || !watches_.empty() || stepping_; }

    // The first breakpoint in the block [address, address + size), other
    // than the one the run resumed at and the one the engine now runs to.
    // None: the block starts, and the resume address is left behind.
    std::optional<std::uint32_t> breakpoint_in(std::uint32_t address, std::uint32_t size,
                                               std::optional<std::uint32_t> running_to);
    // The core has reached a breakpoint's address.
    void breakpoint_reached() {
        if (!hit_) {
            hit_ = DebugHit{DebugHit::Kind::Breakpoint, std::nullopt};
        }
    }

    // The run about to start resumes at `pc`: a breakpoint there does not
    // stop its first instruction (it is what stopped the core last time).
    void resume_at(std::uint32_t pc);
    // The next runs execute one instruction, then stop with a Step hit.
    void begin_step() { stepping_ = true; }
    void end_step() { stepping_ = false; }
    bool stepping() const { return stepping_; }
    // The single step has run its instruction.
    void step_taken() {
        if (!hit_) {
            hit_ = DebugHit{DebugHit::Kind::Step, std::nullopt};
        }
    }

    // A watched access was seen by a memory hook: the engine stops at the
    // next block boundary.
    bool access_seen() const { return access_.has_value() && !hit_; }
    // The engine has stopped at an instruction boundary after a watched
    // access: the watchpoint's stop is due.
    void settle_watch();
    bool hit_pending() const { return hit_.has_value(); }
    std::optional<DebugHit> take_hit() { return std::exchange(hit_, std::nullopt); }

private:
    struct Watch {
        gdb::WatchKind kind;
        std::uint32_t address;
        std::uint32_t length;
        uc_hook hook;
    };

    static void on_access(uc_engine *uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                          void *self);
    // Hooks are compiled into translated code: code translated before a
    // change does not see it.
    void flush_translations() const;

    Engine &engine_;
    Memory &memory_;
    PeripheralBus &bus_;
    VirtualClock &clock_;

    std::map<std::uint32_t, unsigned> breakpoints_; // address -> insertions
    std::vector<Watch> watches_;

    std::optional<std::uint32_t> pass_at_; // a breakpoint here lets the first instruction by
    bool stepping_ = false;
    std::optional<gdb::WatchHit> access_; // seen, stops at the next instruction boundary
    std::optional<DebugHit> hit_;
};

} // namespace tolvenor::mcu
