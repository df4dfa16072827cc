// What a debugger does to the machine: breakpoints and watchpoints as
// engine hooks (installed only while some are set, so a run without a
// debugger pays nothing), single steps, and register and memory access that
// never disturbs the board (peripheral reads are peeks). The image is never
// patched: a breakpoint is looked for in each block as the block starts
// (an engine code hook, even on an address never run, upsets exception
// entry and return in Unicorn 2.0.1), and the run then goes to it as its
// stop address.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "engine.h"
#include "memory.h"
#include "peripheral_bus.h"
#include "tolvenor/gdb/debug_target.h"
#include "virtual_clock.h"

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
        if (!hit_) hit_ = DebugHit{DebugHit::Kind::Breakpoint, std::nullopt};
    }

    // The run about to start resumes at `pc`: a breakpoint there does not
    // stop its first instruction (it is what stopped the core last time).
    void resume_at(std::uint32_t pc);
    // The next runs execute one instruction, then stop with a Step hit.
    void begin_step();
    void end_step();

    // The engine was stopped by a code hook, before the instruction at PC:
    // the block's count must be cut back there. Taken once.
    bool take_code_stop() { return std::exchange(code_stop_, false); }
    // An access was seen and the engine has since stopped at an instruction
    // boundary: the watchpoint's stop is due.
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

    static void on_instruction(uc_engine *uc, std::uint64_t address, std::uint32_t size, void *self);
    static void on_access(uc_engine *uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                          void *self);
    void stop(DebugHit hit);
    // The per-instruction hook runs while stepping or watching.
    void update_instruction_hook();
    // Hooks are compiled into translated code: code translated before a
    // change does not see it.
    void flush_translations() const;

    Engine &engine_;
    Memory &memory_;
    PeripheralBus &bus_;
    VirtualClock &clock_;

    std::map<std::uint32_t, unsigned> breakpoints_; // address -> insertions
    std::vector<Watch> watches_;
    std::optional<uc_hook> instruction_hook_;

    std::optional<std::uint32_t> pass_at_; // a breakpoint here lets the first instruction by
    bool stepping_ = false;
    unsigned step_executed_ = 0;
    std::optional<gdb::WatchHit> access_; // seen, stops at the next instruction boundary
    bool code_stop_ = false;
    std::optional<DebugHit> hit_;
};

} // namespace tolvenor::mcu
