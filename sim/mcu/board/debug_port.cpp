/*
 * Lets a debugger control a Bench through a small state machine of Running, Stepping, Halted and
 * Killed. Requests such as resume() only change the state; run_until() then does the running or
 * the single step and turns a hit into a stop. The stop waits in stop_ until poll_stop() takes it.
 * Register, memory, breakpoint and watchpoint calls go straight to the machine's debug interface.
 */
#include "tolvenor/mcu/debug_port.h"

#include "core/machine_debug.h"

namespace tolvenor::mcu {

namespace {
// A step that has not run its instruction after this long (a core locked
// up, say) stops anyway.
constexpr Nanos kStepLimit = 1'000'000'000;
} // namespace

DebugPort::DebugPort(Bench &bench, bool hold) : bench_(bench), state_(hold ? State::Halted : State::Running) {}

void DebugPort::run_until(Nanos end) {
    Machine &machine = bench_.machine();
    if (state_ == State::Stepping) {
        // A step ignores `end` and has its own limit of one simulated second, counted from now.
        machine.step(bench_.now() + kStepLimit);
        // The step is reported as a plain Trap. A hit left over from it would otherwise be taken
        // for a stop of the next run.
        machine.debug().take_hit();
        halt({gdb::Signal::Trap, std::nullopt});
        return;
    }
    if (state_ != State::Running) {
        return;
    }
    bench_.run_until(end);
    // Without a hit the port stays Running, and the next call carries on from there.
    if (const auto hit = machine.debug().take_hit()) {
        halt({gdb::Signal::Trap, hit->watch});
    }
}

bool DebugPort::read_register(unsigned number, std::span<std::uint8_t> value) {
    return bench_.machine().debug().read_register(number, value);
}
bool DebugPort::write_register(unsigned number, std::span<const std::uint8_t> value) {
    return bench_.machine().debug().write_register(number, value);
}
std::size_t DebugPort::read_memory(std::uint32_t address, std::span<std::uint8_t> out) {
    return bench_.machine().debug().read_memory(address, out);
}
std::size_t DebugPort::write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    return bench_.machine().debug().write_memory(address, bytes);
}

// The image is never patched, so a software breakpoint is a hardware one.
bool DebugPort::add_breakpoint(gdb::BreakKind, std::uint32_t address) {
    return bench_.machine().debug().add_breakpoint(address);
}
bool DebugPort::remove_breakpoint(gdb::BreakKind, std::uint32_t address) {
    return bench_.machine().debug().remove_breakpoint(address);
}
bool DebugPort::add_watchpoint(gdb::WatchKind kind, std::uint32_t address, std::uint32_t length) {
    return bench_.machine().debug().add_watchpoint(kind, address, length);
}
bool DebugPort::remove_watchpoint(gdb::WatchKind kind, std::uint32_t address, std::uint32_t length) {
    return bench_.machine().debug().remove_watchpoint(kind, address, length);
}

void DebugPort::resume(gdb::ResumeMode mode) {
    if (state_ == State::Killed) {
        return;
    }
    bench_.machine().debug().resume_at(bench_.machine().pc());
    stop_.reset(); // a stop not taken before (the attach's halt) is not this run's
    state_ = mode == gdb::ResumeMode::Step ? State::Stepping : State::Running;
}

// Nothing runs while the server listens, so the core halts at once.
void DebugPort::request_halt() {
    // A core that is already halted keeps its first stop reason, and a killed one stays killed.
    if (state_ == State::Running || state_ == State::Stepping) {
        halt({gdb::Signal::Interrupt, std::nullopt});
    }
}

// Hands out each stop once; further calls give nullopt until the next halt.
std::optional<gdb::StopReason> DebugPort::poll_stop() { return std::exchange(stop_, std::nullopt); }

void DebugPort::reset() {
    bench_.reset();
    // Hits from before the reset are discarded. The core is left halted without a new stop reason.
    bench_.machine().debug().take_hit();
    if (state_ != State::Killed) {
        state_ = State::Halted;
    }
}

void DebugPort::detach() {
    // Breakpoints and watchpoints go first, as the firmware runs on with nobody to resume it after
    // a hit.
    bench_.machine().debug().clear();
    stop_.reset();
    if (state_ != State::Killed) {
        state_ = State::Running;
    }
}

// Final: resume(), reset() and detach() all leave this state alone, and run_until() returns
// without running.
void DebugPort::kill() { state_ = State::Killed; }

void DebugPort::halt(gdb::StopReason why) {
    state_ = State::Halted;
    stop_ = why;
}

} // namespace tolvenor::mcu
