// The machine: the engine with the chip's memories mapped, the hooks through
// which the engine reports blocks, register accesses, processor exceptions
// and faults, and the run loop that executes up to each event. The work is
// done by the parts it wires together: VirtualClock (time), PeripheralBus
// (register accesses), ExceptionModel (exceptions), LoopSkipper (idle
// polling loops), StuckWatch (stuck or locked-up processor), BlockTable
// (what each block holds). Their state, and the machine's own, is declared in
// machine_impl.h; the debugger's path beside this run loop (what a block
// start asks while one is engaged, single steps) is in machine_debug.cpp,
// loading an image and what users read between runs in machine_access.cpp.
#include "tolvenor/mcu/machine.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <unicorn/unicorn.h>

#include "core/machine_impl.h"
#include "registers/register_field.h"

namespace tolvenor::mcu {

namespace {

constexpr std::uint32_t kXpsrThumb = 1u << 24;

// The first of two stop addresses.
std::optional<std::uint32_t> nearer(std::optional<std::uint32_t> a, std::optional<std::uint32_t> b) {
    if (!a || !b) {
        return a ? a : b;
    }
    return std::min(*a, *b);
}

} // namespace

Machine::Impl::Impl(EventQueue &ev, Reporter &rep, const ClockTree &clk)
    : events(ev), reporter(rep), nvic(rep), scb(rep, nvic, [this] { return engine.ipsr(); }),
      systick(ev, rep, clk, nvic), scs(rep, nvic, scb, systick), clock(ev, clk) {
    map_memory();
    add_hooks();
}

void Machine::Impl::map_memory() {
    uc_engine *uc = engine.uc();
    // Booting from flash aliases it at 0: both views share one buffer.
    check_uc(uc_mem_map_ptr(uc, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, memory.flash.data()), "map flash");
    check_uc(uc_mem_map_ptr(uc, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, memory.flash.data()), "map flash alias");
    check_uc(uc_mem_map_ptr(uc, kSramBase, kSramSize, UC_PROT_ALL, memory.sram.data()), "map SRAM");
    check_uc(uc_mmio_map(uc, PeripheralBus::kPeripheralBase, PeripheralBus::kPeripheralSize,
                         &Impl::mmio_read<PeripheralBus::kPeripheralBase>, this,
                         &Impl::mmio_write<PeripheralBus::kPeripheralBase>, this),
             "map peripherals");
    check_uc(uc_mmio_map(uc, PeripheralBus::kPpbBase, PeripheralBus::kPpbSize,
                         &Impl::mmio_read<PeripheralBus::kPpbBase>, this, &Impl::mmio_write<PeripheralBus::kPpbBase>,
                         this),
             "map PPB");
}

void Machine::Impl::add_hooks() {
    uc_engine *uc = engine.uc();
    check_uc(uc_hook_add(uc, &hooks[0], UC_HOOK_BLOCK, reinterpret_cast<void *>(&Impl::on_block), this, 1, 0),
             "block hook");
    check_uc(uc_hook_add(uc, &hooks[1], UC_HOOK_INTR, reinterpret_cast<void *>(&Impl::on_intr), this, 1, 0),
             "intr hook");
    check_uc(uc_hook_add(uc, &hooks[2], UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
                         reinterpret_cast<void *>(&Impl::on_invalid), this, 1, 0),
             "invalid-access hook");
}

// Instruction count at the instruction now accessing a register.
[[gnu::always_inline]] inline std::uint64_t Machine::Impl::current_ic() const {
    const std::uint32_t pc = engine.get(UC_ARM_REG_PC);
    if (pc < block_addr || pc - block_addr > 0x1000) {
        return clock.count();
    }
    const std::uint64_t ic = block_start_ic + blocks.count_instructions(block_addr, pc - block_addr) + 1;
    return std::min(ic, clock.count());
}

template <std::uint32_t Base>
std::uint64_t Machine::Impl::mmio_read(uc_engine *, std::uint64_t offset, unsigned size, void *self_) {
    auto &self = *static_cast<Impl *>(self_);
    return self.bus.read(Base + static_cast<std::uint32_t>(offset), size, self.current_ic());
}

template <std::uint32_t Base>
void Machine::Impl::mmio_write(uc_engine *, std::uint64_t offset, unsigned size, std::uint64_t value, void *self_) {
    auto &self = *static_cast<Impl *>(self_);
    self.bus.write(Base + static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value), size,
                   self.current_ic());
    if constexpr (Base == PeripheralBus::kPpbBase) {
        self.refresh_checked(); // CPACR may have changed
    }
}

// Stopping at a block start keeps the block from executing: the count stays exact.
[[gnu::always_inline]] inline bool Machine::Impl::routine_stop(std::uint32_t addr) {
    if (clock.budget_reached() && !events_in_hook(addr)) {
        return stop_engine(EngineStop::Budget);
    }
    if (exceptions.must_stop_at_block()) {
        return stop_engine(EngineStop::Interrupt);
    }
    if (skipper.at_block(addr)) {
        return stop_engine(EngineStop::LoopHead);
    }
    return false;
}

[[gnu::always_inline]] inline void Machine::Impl::start_block(std::uint32_t addr, BlockTable::Info info) {
    skipper.run_block(info.may_store);
    block_start_ic = clock.count();
    block_addr = addr;
    clock.add(info.instructions);
}

void Machine::Impl::on_block(uc_engine *, std::uint64_t address, std::uint32_t size, void *self_) {
    auto &self = *static_cast<Impl *>(self_);
    const auto addr = static_cast<std::uint32_t>(address);
    if (self.checked) {
        return self.checked_block(addr, size);
    }
    if (!self.routine_stop(addr)) {
        self.start_block(addr, self.blocks.info(addr, size));
    }
}

void Machine::Impl::checked_block(std::uint32_t addr, std::uint32_t size) {
    if (debugging ? debugger_stop(addr, size) : routine_stop(addr)) {
        return;
    }
    if (fp_gate.denied() && fp_denied_ahead(addr, size)) {
        return;
    }
    start_block(addr, blocks.info(addr, size));
}

// The core takes the UsageFault at the instruction itself (NOCP,
// escalated to HardFault): one at the block's start faults now, one
// further in once the engine has run up to it.
bool Machine::Impl::fp_denied_ahead(std::uint32_t addr, std::uint32_t size) {
    const auto at = fp_gate.first_in(addr, size);
    if (!at) {
        return false;
    }
    if (*at != addr) {
        fp_stop = at;
        return stop_engine(EngineStop::BeforeFp);
    }
    fp_stop.reset();
    cpu_exception = excp::kNoCp;
    return stop_engine(EngineStop::CpuException);
}

// An event is due before the block at `addr`. Events need the processor
// only when they make an exception takeable, so they run here, at this
// block boundary, and the engine goes on; true when it may go on.
bool Machine::Impl::events_in_hook(std::uint32_t addr) {
    if (skipper.checking() || events.now() >= clock.end() || clock.time_of(clock.count()) >= clock.end()) {
        return false;
    }
    clock.advance_events_to(clock.count());
    if (end_requested) {
        return false;
    }
    stuck.check(addr, events.now());
    if (stuck.stuck() || stuck.locked_up()) {
        return false; // the run loop jumps over the spin
    }
    if (exceptions.takeable_after_change()) {
        return false;
    }
    clock.refresh_budget();
    return !clock.budget_reached();
}

void Machine::Impl::on_intr(uc_engine *, std::uint32_t intno, void *self_) {
    auto &self = *static_cast<Impl *>(self_);
    self.cpu_exception = intno;
    self.stop_engine(intno == excp::kExceptionExit ? EngineStop::ExceptionReturn : EngineStop::CpuException);
}

bool Machine::Impl::on_invalid(uc_engine *, uc_mem_type type, std::uint64_t address, int, std::int64_t, void *self_) {
    auto &self = *static_cast<Impl *>(self_);
    self.fault_address = static_cast<std::uint32_t>(address);
    switch (type) {
    case UC_MEM_WRITE_UNMAPPED:
    case UC_MEM_WRITE_PROT: self.fault_cause = FaultCause::BusWrite; break;
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT: self.fault_cause = FaultCause::Fetch; break;
    default: self.fault_cause = FaultCause::BusRead; break;
    }
    return false; // the access fails: uc_emu_start returns the error
}

uc_err Machine::Impl::start(std::uint32_t until) {
    stop = EngineStop::None;
    const std::uint32_t pc = engine.get(UC_ARM_REG_PC);
    exceptions.clear_block_stop();
    ++stats.slices;
    return uc_emu_start(engine.uc(), pc | 1, until, 0, 0);
}

// One stretch of execution up to the next event (or the run's end);
// returns false when the `until` address was reached.
bool Machine::Impl::slice(std::uint32_t until) {
    clock.refresh_budget(true);
    skipper.reset_detector();
    exceptions.begin_slice();
    const uc_err err = start(until);
    exceptions.end_slice();
    if (err != UC_ERR_OK) {
        switch (err) {
        case UC_ERR_READ_UNMAPPED:
        case UC_ERR_READ_PROT:
        case UC_ERR_WRITE_UNMAPPED:
        case UC_ERR_WRITE_PROT:
        case UC_ERR_FETCH_UNMAPPED:
        case UC_ERR_FETCH_PROT: exceptions.enter_hard_fault(fault_cause, fault_address); break;
        default: exceptions.enter_hard_fault(FaultCause::Undefined, 0); break; // UC_ERR_INSN_INVALID and others
        }
        return true;
    }
    switch (stop) {
    case EngineStop::ExceptionReturn: exceptions.return_from_exception(); break;
    case EngineStop::CpuException: exceptions.handle_cpu_exception(cpu_exception); break;
    case EngineStop::LoopHead: try_skip(); break;
    default: break;
    }
    return !(stop == EngineStop::None && engine.get(UC_ARM_REG_PC) == until);
}

// The processor sits at the head of a loop whose passes looked alike:
// one checked pass decides whether the loop is jumped.
void Machine::Impl::try_skip() {
    if (!skipper.begin_check()) {
        return;
    }
    const uc_err err = start(kNoAddress);
    if (skipper.end_check(err == UC_ERR_OK, stop == EngineStop::Budget)) {
        return;
    }
    // The pass may have ended in an exception or fault: handle it as usual.
    if (err != UC_ERR_OK) {
        exceptions.enter_hard_fault(fault_cause, fault_address);
    } else if (stop == EngineStop::ExceptionReturn) {
        exceptions.return_from_exception();
    } else if (stop == EngineStop::CpuException) {
        exceptions.handle_cpu_exception(cpu_exception);
    }
}

// Returns true when the limit's address was reached, false at its end.
bool Machine::Impl::run(const RunLimit &limit) {
    clock.set_end(limit.end);
    debugging = debug.engaged() || single.active();
    refresh_checked();
    skipper.set_enabled(skip_wanted && !debugging);
    break_at.reset();
    fp_stop.reset();
    if (debug.stepping()) {
        single.begin(clock.count());
    }
    for (;;) {
        clock.advance_events_to(clock.count());
        if (std::exchange(end_requested, false)) {
            return false;
        }
        if (events.now() >= limit.end) {
            return false;
        }
        if (!stuck.locked_up()) {
            exceptions.take_pending();
        }
        if (limit.address && engine.get(UC_ARM_REG_PC) == *limit.address) {
            return true;
        }
        if (idle()) {
            skipper.jump_to_next_event();
            continue;
        }
        // The engine checks its stop address only in code translated for
        // it: the block holding a breakpoint (or the instruction after a
        // single one) is translated again for the slice that goes to it,
        // and again after.
        const std::optional<std::uint32_t> stop_at =
            single.active() ? std::optional(single.next_instruction(engine.get(UC_ARM_REG_PC)))
                            : nearer(break_at, fp_stop);
        if (stop_at) {
            uc_ctl_remove_cache(engine.uc(), *stop_at, *stop_at + 2);
        }
        const bool go_on = slice(stop_at.value_or(limit.engine_until()));
        if (stop_at) {
            uc_ctl_remove_cache(engine.uc(), *stop_at, *stop_at + 2);
        }
        stuck.check(engine.get(UC_ARM_REG_PC), events.now());
        if (single_done()) {
            // a step's or a watched store's stop settles below
        } else if (single.active()) {
            // not run yet: an event came first
        } else if (break_at && stop == EngineStop::None && engine.get(UC_ARM_REG_PC) == *break_at) {
            debug.breakpoint_reached();
            break_at.reset();
        } else if (fp_stop && stop == EngineStop::None && engine.get(UC_ARM_REG_PC) == *fp_stop) {
            fp_stop.reset(); // the block starting here faults
        } else if (!go_on) {
            return true;
        }
        debug.settle_watch();
        if (debug.hit_pending()) {
            clock.advance_events_to(clock.count()); // what is due at the stop has happened
            return true;
        }
    }
}

void Machine::Impl::reset_core() {
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) {
        engine.set(r, 0);
    }
    engine.set(UC_ARM_REG_CONTROL, 0);
    engine.set(UC_ARM_REG_PRIMASK, 0);
    engine.set(UC_ARM_REG_BASEPRI, 0);
    engine.set(UC_ARM_REG_FAULTMASK, 0);
    engine.set(UC_ARM_REG_XPSR, kXpsrThumb);
    engine.set(UC_ARM_REG_LR, 0xFFFFFFFF);
    std::uint32_t sp = 0, pc = 0;
    std::memcpy(&sp, memory.flash.data(), 4);
    std::memcpy(&pc, memory.flash.data() + 4, 4);
    engine.set(UC_ARM_REG_MSP, sp & ~3u);
    engine.set(UC_ARM_REG_SP, sp & ~3u);
    engine.set(UC_ARM_REG_PC, pc & ~1u);
    exceptions.reset();
    stuck.reset();
}

Machine::Machine(EventQueue &events, Reporter &reporter, const ClockTree &clocks)
    : impl_(std::make_unique<Impl>(events, reporter, clocks)) {
    attach(impl_->scs);
}

Machine::~Machine() = default;

void Machine::attach(Peripheral &p) { impl_->bus.attach(p); }

void Machine::reset() {
    auto &m = *impl_;
    for (Peripheral *p : m.bus.peripherals()) {
        p->reset();
    }
    m.nvic.take_changed();
    m.clock.reset();
    m.reset_core();
}

void Machine::end_run() { impl_->end_requested = true; }

void Machine::run_until(Nanos end) {
    impl_->run({end, std::nullopt});
    impl_->clock.settle();
}

bool Machine::run_to(std::uint32_t address, Nanos end) {
    const bool reached = impl_->run({end, address & ~1u});
    impl_->clock.settle();
    return reached;
}

} // namespace tolvenor::mcu
