// The machine's parts and its run state, shared by the run loop and the
// engine's hooks (machine.cpp) and the debugger's path (machine_debug.cpp).
// Private to those two files.
#pragma once

#include <cstdint>
#include <optional>

#include <unicorn/unicorn.h>

#include "core/block_table.h"
#include "core/engine.h"
#include "core/exception_model.h"
#include "core/fp_gate.h"
#include "core/instruction_stepper.h"
#include "core/loop_skipper.h"
#include "core/machine_debug.h"
#include "core/memory.h"
#include "core/peripheral_bus.h"
#include "core/stuck_watch.h"
#include "core/virtual_clock.h"
#include "tolvenor/mcu/machine.h"
#include "tolvenor/mcu/scs.h"

namespace tolvenor::mcu {

// An address the processor never executes: runs without a stop address.
constexpr std::uint32_t kNoAddress = 0xFFFFFFFE;

// Why the engine returned from a start (not the debugger's gdb::StopReason,
// which says why the core stopped for a client).
enum class EngineStop : std::uint8_t {
    None,
    Budget,
    Interrupt,
    ExceptionReturn,
    CpuException,
    LoopHead,
    Breakpoint,
    Instruction, // one instruction was wanted and has run
    Watch,       // a watched access was made (the block that made it has ended)
    BeforeFp,    // a denied floating-point instruction lies ahead in the block
};

// When a run ends, besides virtual time reaching `end`.
struct RunLimit {
    Nanos end = 0;
    std::optional<std::uint32_t> address; // about to execute this address
    std::uint32_t engine_until() const { return address.value_or(kNoAddress); }
};

struct Machine::Impl {
    EventQueue &events;
    Reporter &reporter;

    Memory memory; // outlives the engine that maps it
    Engine engine;
    MachineStats stats;

    Nvic nvic;
    Scb scb;
    SysTick systick;
    SystemControlSpace scs;

    VirtualClock clock;
    BlockTable blocks{memory};
    StuckWatch stuck;
    ExceptionModel exceptions{engine, memory, reporter, nvic, scb, stuck, stats};
    PeripheralBus bus{reporter, clock, exceptions};
    LoopSkipper skipper{engine, memory, clock, bus.activity(), stats};
    MachineDebug debug{engine, memory, bus, clock};
    bool skip_wanted = true; // set_skip_polling(), while no debugger needs every instruction
    bool debugging = false;  // for this run: breakpoints, watchpoints or a step in force
    FpGate fp_gate{memory, scb};
    // Blocks take the slower path: a debugger is engaged or CP10/CP11 are denied.
    bool checked = false;

    // Where the block now running started, for the count of an instruction inside it.
    std::uint64_t block_start_ic = 0;
    std::uint32_t block_addr = 0;

    EngineStop stop = EngineStop::None;
    bool end_requested = false; // end_run(): the run returns at the next block boundary
    // A breakpoint inside the block about to run: the next slices stop there.
    std::optional<std::uint32_t> break_at;
    // A denied floating-point instruction inside the block about to run: the
    // next slices stop there, and the block that starts at it faults.
    std::optional<std::uint32_t> fp_stop;
    // One instruction at a time: steps, and blocks that may store while a
    // write watchpoint is set.
    InstructionStepper single{memory};
    std::uint32_t cpu_exception = 0;
    FaultCause fault_cause = FaultCause::BusRead;
    std::uint32_t fault_address = 0;
    uc_hook hooks[3]{};

    Impl(EventQueue &ev, Reporter &rep, const ClockTree &clk);
    void map_memory();
    void add_hooks();

    // ---- the engine's hooks, and what they decide at a block start (machine.cpp)
    std::uint64_t current_ic() const;
    template <std::uint32_t Base>
    static std::uint64_t mmio_read(uc_engine *, std::uint64_t offset, unsigned size, void *self_);
    template <std::uint32_t Base>
    static void mmio_write(uc_engine *, std::uint64_t offset, unsigned size, std::uint64_t value, void *self_);
    void refresh_checked() { checked = fp_gate.refresh() || debugging; }
    static void on_block(uc_engine *, std::uint64_t address, std::uint32_t size, void *self_);
    bool routine_stop(std::uint32_t addr);
    void checked_block(std::uint32_t addr, std::uint32_t size);
    bool fp_denied_ahead(std::uint32_t addr, std::uint32_t size);
    void start_block(std::uint32_t addr, BlockTable::Info info);
    bool stop_engine(EngineStop why) {
        stop = why;
        uc_emu_stop(engine.uc());
        return true;
    }
    bool events_in_hook(std::uint32_t addr);
    static void on_intr(uc_engine *, std::uint32_t intno, void *self_);
    static bool on_invalid(uc_engine *, uc_mem_type type, std::uint64_t address, int, std::int64_t, void *self_);

    // ---- running (machine.cpp)
    uc_err start(std::uint32_t until);
    bool slice(std::uint32_t until);
    void try_skip();
    // A stuck or locked-up processor does nothing until an exception it can
    // take: the run loop jumps to the next event without running it.
    bool idle() const { return stuck.locked_up() || (stuck.stuck() && !exceptions.takeable() && !debug.engaged()); }
    bool run(const RunLimit &limit);
    void reset_core();

    // ---- the debugger's path (machine_debug.cpp)
    bool debugger_stop(std::uint32_t addr, std::uint32_t size);
    bool breakpoint_ahead(std::uint32_t addr, std::uint32_t size);
    bool single_done();
};

} // namespace tolvenor::mcu
