// What the GDB server needs from the board it debugs. The server speaks the
// remote protocol; the target (the simulated STM32F446 in tolvenor-sim, a
// fake in the tests) owns the core, the memory map and the run loop.
//
// Run model: resume() only records what to do and returns at once; the
// program's run loop executes instructions and, when the core stops (a
// breakpoint, a watchpoint, one step done, a halt request), poll_stop()
// hands the reason to the server once. While the target runs, the server
// calls nothing but poll_stop() and request_halt().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tolvenor::gdb {

// Signal numbers as GDB's remote protocol numbers them.
enum class Signal : std::uint8_t {
    Interrupt = 2, // SIGINT: halted on the debugger's request (Ctrl-C)
    Trap = 5,      // SIGTRAP: breakpoint, watchpoint, step done, reset
};

enum class BreakKind : std::uint8_t { Software, Hardware };
enum class WatchKind : std::uint8_t { Write, Read, Access };
enum class ResumeMode : std::uint8_t { Continue, Step };

struct WatchHit {
    WatchKind kind;
    std::uint32_t address; // the data address accessed
};

struct StopReason {
    Signal signal = Signal::Trap;
    std::optional<WatchHit> watch; // set when a watchpoint stopped the core
};

class DebugTarget {
public:
    virtual ~DebugTarget() = default;

    // Registers by GDB number (target_description.h: register_table()), as
    // little-endian bytes of the register's size. false: not available.
    virtual bool read_register(unsigned number, std::span<std::uint8_t> value) = 0;
    virtual bool write_register(unsigned number, std::span<const std::uint8_t> value) = 0;

    // Memory as the core sees it. Peripheral registers are read with the
    // models' side-effect-free peek, so looking never changes the board.
    // Return the number of bytes done from `address` on (short at the first
    // unmapped or read-only byte).
    virtual std::size_t read_memory(std::uint32_t address, std::span<std::uint8_t> out) = 0;
    virtual std::size_t write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) = 0;

    // Breakpoints are addresses the target checks before executing an
    // instruction: the image in flash is never patched, so both kinds work
    // alike. false: refused (e.g. out of slots).
    virtual bool add_breakpoint(BreakKind kind, std::uint32_t address) = 0;
    virtual bool remove_breakpoint(BreakKind kind, std::uint32_t address) = 0;
    // Watchpoints stop the core after an access that overlaps
    // [address, address + length).
    virtual bool add_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) = 0;
    virtual bool remove_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) = 0;

    // Execution. A step runs one instruction (or enters one exception) and
    // stops with Signal::Trap.
    virtual void resume(ResumeMode mode) = 0;
    // Ctrl-C: stop as soon as possible; the stop is reported with Signal::Interrupt.
    virtual void request_halt() = 0;
    // The reason, once, after the core stopped; empty while it still runs.
    virtual std::optional<StopReason> poll_stop() = 0;

    // Reset the board; the core stays halted at the reset vector.
    virtual void reset() = 0;
    // The debugger leaves: breakpoints and watchpoints go, the board runs on.
    virtual void detach() = 0;
    // The debugger ends the session and the run with it.
    virtual void kill() = 0;
};

} // namespace tolvenor::gdb
