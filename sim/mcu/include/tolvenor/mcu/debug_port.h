// The simulated bench as a GDB server's target. The program's run loop
// drives it: while the debugger holds the core nothing runs and virtual
// time stands still (no serial frame, bus event or trace edge moves); when
// the debugger resumes, run_until() executes a step or a stretch of
// virtual time and halts at breakpoints and watchpoints.
#pragma once

#include <optional>

#include "tolvenor/gdb/debug_target.h"
#include "tolvenor/mcu/bench.h"

namespace tolvenor::mcu {

class DebugPort final : public gdb::DebugTarget {
public:
    // `hold`: the core starts halted (where it stands: the reset vector
    // before the first run) until the debugger resumes it.
    DebugPort(Bench &bench, bool hold);

    // The core waits for the debugger.
    bool halted() const { return state_ == State::Halted; }
    // The debugger ended the run.
    bool killed() const { return state_ == State::Killed; }
    // Executes what the debugger asked for, up to virtual time `end`: one
    // instruction for a step, else until `end` or a breakpoint or watchpoint.
    // Does nothing while halted.
    void run_until(Nanos end);

    // gdb::DebugTarget
    bool read_register(unsigned number, std::span<std::uint8_t> value) override;
    bool write_register(unsigned number, std::span<const std::uint8_t> value) override;
    std::size_t read_memory(std::uint32_t address, std::span<std::uint8_t> out) override;
    std::size_t write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
    bool add_breakpoint(gdb::BreakKind kind, std::uint32_t address) override;
    bool remove_breakpoint(gdb::BreakKind kind, std::uint32_t address) override;
    bool add_watchpoint(gdb::WatchKind kind, std::uint32_t address, std::uint32_t length) override;
    bool remove_watchpoint(gdb::WatchKind kind, std::uint32_t address, std::uint32_t length) override;
    void resume(gdb::ResumeMode mode) override;
    void request_halt() override;
    std::optional<gdb::StopReason> poll_stop() override;
    void reset() override;
    void detach() override;
    void kill() override;

private:
    enum class State : std::uint8_t { Halted, Running, Stepping, Killed };

    void halt(gdb::StopReason why);

    Bench &bench_;
    State state_;
    std::optional<gdb::StopReason> stop_; // reported once
};

} // namespace tolvenor::mcu
