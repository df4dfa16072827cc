// The machine's side of the debugger's path: what the run loop asks at a
// block start while a debugger is engaged, and a single step. The
// debugger's own state (breakpoints, watchpoints, steps) is MachineDebug's
// (machine_debug.cpp).
#include "core/machine_debug.h"
#include "core/machine_impl.h"
#include "tolvenor/mcu/machine.h"

namespace tolvenor::mcu {

// A block start while a debugger has breakpoints, watchpoints or a step
// in force (the loop skipper is then off).
bool Machine::Impl::debugger_stop(std::uint32_t addr, std::uint32_t size) {
    if (single.ran(clock.count())) {
        return stop_engine(EngineStop::Instruction);
    }
    if (debug.access_seen()) {
        return stop_engine(EngineStop::Watch);
    }
    if (clock.budget_reached() && !events_in_hook(addr)) {
        return stop_engine(EngineStop::Budget);
    }
    if (exceptions.must_stop_at_block()) {
        return stop_engine(EngineStop::Interrupt);
    }
    if (breakpoint_ahead(addr, size)) {
        return stop_engine(EngineStop::Breakpoint);
    }
    return false;
}

// A breakpoint lies in the block at `addr`, which must not start: at
// its first instruction the core has reached it; further in, the engine
// is started again with the breakpoint as its stop address, which ends
// the block there.
bool Machine::Impl::breakpoint_ahead(std::uint32_t addr, std::uint32_t size) {
    const auto at = debug.breakpoint_in(addr, size, break_at);
    if (!at) {
        return false;
    }
    if (*at == addr) {
        debug.breakpoint_reached();
    } else {
        break_at = at;
    }
    return true;
}

// The single instruction has run (or an exception was entered in its
// place): a watched access it made, or the step, stops the core.
bool Machine::Impl::single_done() {
    if (!single.take_done(clock.count())) {
        return false;
    }
    debug.settle_watch(); // a watched access reports before the step
    if (debug.stepping()) {
        debug.step_taken();
    }
    return true;
}

MachineDebug &Machine::debug() { return impl_->debug; }

void Machine::step(Nanos end) {
    auto &m = *impl_;
    m.debug.begin_step();
    m.run({end, std::nullopt});
    m.debug.end_step();
    m.single.cancel(); // a step cut short by `end` ends with it
    m.clock.settle();
}

} // namespace tolvenor::mcu
