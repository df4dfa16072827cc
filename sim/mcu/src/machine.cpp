#include "tolvenor/mcu/machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "tolvenor/mcu/scs.h"

namespace tolvenor::mcu {

namespace {

constexpr std::uint32_t kPeripheralBase = 0x40000000, kPeripheralSize = 0x20000000;
constexpr std::uint32_t kBitBandAlias = 0x42000000, kBitBandAliasEnd = 0x44000000;
constexpr std::uint32_t kPpbBase = 0xE0000000, kPpbSize = 0x00100000;
constexpr std::uint32_t kScsBase = 0xE000E000;
constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

// Values the processor writes to LR on exception entry (B1.5.8): return to
// thread mode on the main stack, or to handler mode. No FP frame: the model
// saves the FP registers itself.
constexpr std::uint32_t kExcReturnThread = 0xFFFFFFF9, kExcReturnHandler = 0xFFFFFFF1;
constexpr std::uint32_t kExcReturnToThread = 1u << 3, kExcReturnPsp = 1u << 2;
constexpr std::uint32_t kXpsrAlignBit = 1u << 9, kXpsrThumb = 1u << 24, kXpsrApsrMask = 0xF8000000;
constexpr std::uint32_t kCcrStkAlign = 1u << 9;

// QEMU exception numbers that Unicorn hands to UC_HOOK_INTR.
constexpr std::uint32_t kExcpUdef = 1, kExcpSwi = 2, kExcpBkpt = 7, kExcpExceptionExit = 8;
constexpr std::uint32_t kExcpNoCp = 17, kExcpInvState = 18;

// A processor found in a stuck range for this long is reported stuck.
constexpr Nanos kStuckAfter = 1'000'000;
// After a loop candidate turned out to do work, look again this much later.
constexpr std::uint64_t kDetectBackoff = 20'000;
// A loop is recognised when one of its blocks comes back within this many blocks.
constexpr std::uint32_t kLoopMaxBlocks = 7;

// True when a Thumb instruction may write memory (ARMv7-M ARM A5.2, A5.3):
// the store encodings, store-multiple and push, and coprocessor stores.
bool may_store(std::uint16_t hw1, bool wide) {
    if (!wide) {
        if ((hw1 & 0xF000) == 0x5000) return ((hw1 >> 9) & 7) < 3; // STR, STRH, STRB (register)
        const std::uint16_t top5 = hw1 & 0xF800;
        return top5 == 0x6000 || top5 == 0x7000 || top5 == 0x8000 || top5 == 0x9000 || top5 == 0xC000 ||
               (hw1 & 0xFE00) == 0xB400; // STR/STRB/STRH (immediate), STR (SP), STM, PUSH
    }
    if ((hw1 & 0xFE00) == 0xE800) return !(hw1 & 0x10); // STM/STMDB, STRD, STREX
    if ((hw1 & 0xFF10) == 0xF800) return true;           // STR/STRH/STRB (wide)
    if ((hw1 & 0xEE10) == 0xEC00) return true;           // VSTR, VSTM, VPUSH, STC, MCRR
    return false;
}

std::string hex(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

const std::array<int, 8> kFrameRegs{UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                    UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};

// Registers compared to decide that one pass of a loop changed nothing.
const std::array<int, 18> kLoopStateRegs{
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC,  UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK};

enum class StopReason : std::uint8_t { None, Budget, Interrupt, ExceptionReturn, CpuException, LoopHead, LoopIdle };

struct FpContext {
    std::array<std::uint32_t, 16> s{};
    std::uint32_t fpscr = 0;
};

} // namespace

struct Machine::Impl {
    EventQueue &events;
    Reporter &reporter;
    const ClockTree &clocks;

    Nvic nvic;
    Scb scb;
    SysTick systick;
    SystemControlSpace scs;

    uc_engine *uc = nullptr;
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashSize, 0xFF);
    std::vector<std::uint8_t> sram = std::vector<std::uint8_t>(kSramSize, 0);
    std::vector<std::uint32_t> block_counts = std::vector<std::uint32_t>(kFlashSize / 2, 0); // size << 16 | count
    std::vector<Peripheral *> peripherals; // sorted by base
    Peripheral *last_hit = nullptr;

    // Time: instructions count as cycles of SYSCLK. Since the last rebase
    // (a clock change), icount - seg_ic instructions took that many cycles.
    std::uint64_t icount = 0;
    std::uint64_t seg_ic = 0;
    Nanos seg_ns = 0;
    std::uint64_t hz = 16'000'000;
    std::uint64_t hclk = 16'000'000;
    std::uint64_t budget = 0;  // stop at the first block starting at or after this count
    Nanos end = 0;             // the requested end of the current run
    std::uint64_t block_start_ic = 0;
    std::uint32_t block_addr = 0;

    StopReason stop = StopReason::None;
    std::uint32_t cpu_exception = 0;
    FaultCause fault_cause = FaultCause::BusRead;
    std::uint32_t fault_address = 0;
    bool watch_primask = false;
    bool stop_at_next_block = false;
    bool locked_up = false;
    std::vector<FpContext> fp_stack;

    // Polling skip
    bool skip = true;
    bool verifying = false;
    std::uint64_t verify_end = 0;
    bool io_dirty = false; // an access in the current pass changed or may change state
    std::unordered_map<std::uint32_t, std::uint64_t> failed_heads; // loop head -> look again from
    std::unordered_map<std::uint32_t, std::uint64_t> store_free_heads; // loop head -> period of a store-free pass
    // Where each recent block last started, by block address (a block
    // evicted by another of the same slot is simply not recognised this time).
    struct Seen {
        std::uint32_t addr;
        std::uint32_t seq; // block number
        std::uint64_t ic;
    };
    std::array<Seen, 64> seen{};
    std::uint32_t block_seq = 0;
    std::uint32_t cand_head = 0;
    std::uint64_t cand_period = 0;
    std::vector<std::uint8_t> ram_snapshot = std::vector<std::uint8_t>(kSramSize);
    bool pass_may_store = false; // a block of the checked or watched pass holds a store
    bool watching_pass = false;
    using LoopState = std::array<std::uint32_t, kLoopStateRegs.size()>;
    LoopState head_regs{};
    std::array<int, kLoopStateRegs.size()> loop_state_ids = kLoopStateRegs; // uc_reg_read_batch wants int *
    std::uint64_t watch_deadline = 0;

    // Stuck detection
    std::vector<CodeRange> stuck_ranges;
    const CodeRange *stuck_candidate = nullptr;
    Nanos stuck_since = 0;
    std::optional<std::string> stuck;

    MachineStats stats;
    uc_hook hooks[4]{};

    Impl(EventQueue &ev, Reporter &rep, const ClockTree &clk)
        : events(ev), reporter(rep), clocks(clk), nvic(rep),
          scb(rep, nvic, [this] { return ipsr(); }), systick(ev, rep, clk, nvic), scs(rep, nvic, scb, systick) {
        open_engine();
    }

    ~Impl() {
        if (uc) uc_close(uc);
    }

    void check(uc_err err, const char *what) {
        if (err != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
    }

    void open_engine() {
        check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc), "open");
        check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4), "cpu model");
        // Booting from flash aliases it at 0: both views share one buffer.
        check(uc_mem_map_ptr(uc, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash.data()), "map flash");
        check(uc_mem_map_ptr(uc, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash.data()), "map flash alias");
        check(uc_mem_map_ptr(uc, kSramBase, kSramSize, UC_PROT_ALL, sram.data()), "map SRAM");
        check(uc_mmio_map(uc, kPeripheralBase, kPeripheralSize, &Impl::mmio_read_peripheral, this,
                          &Impl::mmio_write_peripheral, this),
              "map peripherals");
        check(uc_mmio_map(uc, kPpbBase, kPpbSize, &Impl::mmio_read_ppb, this, &Impl::mmio_write_ppb, this), "map PPB");
        check(uc_hook_add(uc, &hooks[0], UC_HOOK_BLOCK, reinterpret_cast<void *>(&Impl::on_block), this, 1, 0), "block hook");
        check(uc_hook_add(uc, &hooks[1], UC_HOOK_INTR, reinterpret_cast<void *>(&Impl::on_intr), this, 1, 0), "intr hook");
        check(uc_hook_add(uc, &hooks[2], UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
                          reinterpret_cast<void *>(&Impl::on_invalid), this, 1, 0),
              "invalid-access hook");
    }

    // ---- registers -------------------------------------------------------
    std::uint32_t get(int r) const {
        std::uint32_t v = 0;
        uc_reg_read(uc, r, &v);
        return v;
    }
    void set(int r, std::uint32_t v) { uc_reg_write(uc, r, &v); }
    std::uint32_t ipsr() const { return get(UC_ARM_REG_IPSR) & 0x1FF; }
    bool primask() const { return get(UC_ARM_REG_PRIMASK) & 1; }

    // ---- time ------------------------------------------------------------
    // a * b / c, rounded down or up; 128-bit only when the product needs it
    // (it is computed on every register access).
    static std::uint64_t mul_div(std::uint64_t a, std::uint64_t b, std::uint64_t c, bool round_up) {
        std::uint64_t p = 0;
        if (!__builtin_mul_overflow(a, b, &p)) return p / c + (round_up && p % c != 0);
        const unsigned __int128 wide = static_cast<unsigned __int128>(a) * b;
        return static_cast<std::uint64_t>(wide / c + (round_up && wide % c != 0));
    }
    Nanos time_of(std::uint64_t ic) const {
        return seg_ns + static_cast<Nanos>(mul_div(ic - seg_ic, kNanosPerSecond, hz, false));
    }
    std::uint64_t ic_for(Nanos t) const {
        if (t <= seg_ns) return seg_ic;
        return seg_ic + mul_div(t - seg_ns, hz, kNanosPerSecond, true);
    }
    void advance_events_to(std::uint64_t ic) {
        const Nanos t = time_of(ic);
        if (t > events.now()) events.advance_to(t);
        else events.run_due();
    }
    Nanos deadline() const {
        const auto next = events.next_deadline();
        return next ? std::min(*next, end) : end;
    }
    // `starting`: a new run must execute at least one block; during a run a
    // budget already reached stops at the next block.
    void refresh_budget(bool starting = false) {
        std::uint64_t b = ic_for(deadline());
        if (verifying) b = std::min(b, verify_end); // the checked pass ends at its head
        budget = starting ? std::max(b, icount + 1) : b;
    }
    // SYSCLK or HCLK changed: later instructions run at the new rate.
    void follow_clocks(std::uint64_t ic_now) {
        const std::uint64_t sys = clocks.sysclk_hz();
        if (sys != hz && sys != 0) {
            seg_ns = time_of(ic_now);
            seg_ic = ic_now;
            hz = sys;
        }
        const std::uint64_t h = clocks.hclk_hz();
        if (h != hclk) {
            hclk = h;
            systick.clock_changed();
        }
    }

    // Number of Thumb instructions in [addr, addr + size).
    std::uint32_t count_instructions(std::uint32_t addr, std::uint32_t size) const {
        const std::uint8_t *code = host_pointer(addr, size);
        if (!code) return std::max<std::uint32_t>(1, size / 2);
        std::uint32_t n = 0;
        for (std::uint32_t off = 0; off < size;) {
            const std::uint16_t hw = static_cast<std::uint16_t>(code[off] | (code[off + 1] << 8));
            // 32-bit encodings start with 0b11101, 0b11110 or 0b11111 (A6.1).
            off += ((hw >> 11) >= 0x1D) ? 4 : 2;
            ++n;
        }
        return n;
    }

    // True when a store instruction lies in [addr, addr + size); code
    // outside flash and SRAM is taken to store.
    bool code_may_store(std::uint32_t addr, std::uint32_t size) const {
        const std::uint8_t *code = host_pointer(addr, size);
        if (!code) return true;
        for (std::uint32_t off = 0; off < size;) {
            const auto hw = static_cast<std::uint16_t>(code[off] | (code[off + 1] << 8));
            const bool wide = (hw >> 11) >= 0x1D;
            if (may_store(hw, wide)) return true;
            off += wide ? 4 : 2;
        }
        return false;
    }

    struct BlockInfo {
        std::uint32_t instructions;
        bool may_store;
    };
    // What a block holds, remembered per flash address (a block is entered
    // at the same address with the same size again and again; the size is
    // kept to tell blocks of one start apart): size << 16, the may-store bit
    // (a block of at most 0xFFFF bytes has fewer than 0x8000 instructions)
    // and the instruction count.
    static constexpr std::uint32_t kSlotMayStore = 0x8000, kSlotCount = 0x7FFF;
    BlockInfo block_info(std::uint32_t addr, std::uint32_t size) {
        const std::uint32_t off = addr >= kFlashBase ? addr - kFlashBase : addr;
        if (off >= kFlashSize || size > 0xFFFF) return {count_instructions(addr, size), code_may_store(addr, size)};
        std::uint32_t &slot = block_counts[off / 2];
        if ((slot >> 16) != size)
            slot = (size << 16) | (code_may_store(addr, size) ? kSlotMayStore : 0) | count_instructions(addr, size);
        return {slot & kSlotCount, (slot & kSlotMayStore) != 0};
    }

    const std::uint8_t *host_pointer(std::uint32_t addr, std::uint32_t size) const {
        if (addr < kFlashSize && addr + size <= kFlashSize) return flash.data() + addr;
        if (addr >= kFlashBase && addr - kFlashBase + size <= kFlashSize) return flash.data() + (addr - kFlashBase);
        if (addr >= kSramBase && addr - kSramBase + size <= kSramSize) return sram.data() + (addr - kSramBase);
        return nullptr;
    }

    // Instruction count at the instruction now accessing a register.
    std::uint64_t current_ic() const {
        const std::uint32_t pc = get(UC_ARM_REG_PC);
        if (pc < block_addr || pc - block_addr > 0x1000) return icount;
        const std::uint64_t ic = block_start_ic + count_instructions(block_addr, pc - block_addr) + 1;
        return std::min(ic, icount);
    }

    // ---- memory-mapped registers -------------------------------------------
    Peripheral *find(std::uint32_t addr) {
        if (last_hit && addr - last_hit->base() < last_hit->size()) return last_hit;
        auto it = std::upper_bound(peripherals.begin(), peripherals.end(), addr,
                                   [](std::uint32_t a, const Peripheral *p) { return a < p->base(); });
        if (it == peripherals.begin()) return nullptr;
        Peripheral *p = *(it - 1);
        if (addr - p->base() >= p->size()) return nullptr;
        last_hit = p;
        return p;
    }
    const Peripheral *find_const(std::uint32_t addr) const {
        for (const Peripheral *p : peripherals)
            if (addr - p->base() < p->size()) return p;
        return nullptr;
    }

    std::uint64_t before_access() {
        const std::uint64_t ic = current_ic();
        advance_events_to(ic);
        return ic;
    }

    void after_access(std::uint64_t ic, bool wrote) {
        if (wrote) follow_clocks(ic);
        refresh_budget();
        if (nvic.take_changed()) {
            const bool masked = primask();
            if (nvic.next_to_take(masked)) {
                // Stopping the engine inside an access leaves its PC at the
                // start of the block although part of it has run: stop at
                // the next block boundary instead.
                stop_at_next_block = true;
            } else if (masked && nvic.next_to_take(false)) {
                watch_primask = true; // taken once the firmware unmasks
            }
        }
    }

    std::uint32_t read_register(std::uint32_t addr, unsigned size) {
        const std::uint64_t ic = before_access();
        const bool no_event_ran = ic < budget; // the budget sits at the next event
        std::uint32_t value = 0;
        bool stable = false;
        if (Peripheral *p = find(addr)) {
            const std::uint32_t off = addr - p->base();
            // Asked before the read: a read with a side effect is not stable.
            stable = p->read_is_stable(off);
            if (!stable) io_dirty = true;
            value = p->read(off, size);
        } else {
            io_dirty = true;
            report_unmapped(addr, "read");
        }
        // A stable read with no event run changed nothing to look at again.
        if (!(stable && no_event_ran)) after_access(ic, false);
        return value;
    }

    void write_register(std::uint32_t addr, std::uint32_t value, unsigned size) {
        const std::uint64_t ic = before_access();
        io_dirty = true;
        if (Peripheral *p = find(addr)) p->write(addr - p->base(), value, size);
        else report_unmapped(addr, "write");
        after_access(ic, true);
    }

    void report_unmapped(std::uint32_t addr, const char *what) {
        if (addr >= kBitBandAlias && addr < kBitBandAliasEnd)
            reporter.report(ReportKind::NotModelled, std::string("bit-band ") + what + " at " + hex(addr));
        else
            reporter.report(ReportKind::NotHonoured, "no register at " + hex(addr));
    }

    static std::uint64_t mmio_read_peripheral(uc_engine *, std::uint64_t offset, unsigned size, void *self) {
        return static_cast<Impl *>(self)->read_register(kPeripheralBase + static_cast<std::uint32_t>(offset), size);
    }
    static void mmio_write_peripheral(uc_engine *, std::uint64_t offset, unsigned size, std::uint64_t value, void *self) {
        static_cast<Impl *>(self)->write_register(kPeripheralBase + static_cast<std::uint32_t>(offset),
                                                  static_cast<std::uint32_t>(value), size);
    }
    static std::uint64_t mmio_read_ppb(uc_engine *, std::uint64_t offset, unsigned size, void *self) {
        return static_cast<Impl *>(self)->read_register(kPpbBase + static_cast<std::uint32_t>(offset), size);
    }
    static void mmio_write_ppb(uc_engine *, std::uint64_t offset, unsigned size, std::uint64_t value, void *self) {
        static_cast<Impl *>(self)->write_register(kPpbBase + static_cast<std::uint32_t>(offset),
                                                  static_cast<std::uint32_t>(value), size);
    }

    // ---- hooks -------------------------------------------------------------
    static void on_block(uc_engine *uc, std::uint64_t address, std::uint32_t size, void *self_) {
        auto &self = *static_cast<Impl *>(self_);
        const auto addr = static_cast<std::uint32_t>(address);
        // Stopping here keeps this block from executing: the count stays exact.
        if (self.icount >= self.budget && !self.events_in_hook(addr)) {
            self.stop = StopReason::Budget;
            uc_emu_stop(uc);
            return;
        }
        if (self.stop_at_next_block || (self.watch_primask && !(self.get(UC_ARM_REG_PRIMASK) & 1))) {
            self.stop_at_next_block = false;
            self.stop = StopReason::Interrupt;
            uc_emu_stop(uc);
            return;
        }
        if (self.skip && !self.verifying) {
            const StopReason found = self.detect_loop(addr);
            if (found == StopReason::LoopIdle) {
                // The state at this head is a fixed point: count the passes
                // up to the last head before the next event and go on
                // running from here, without stopping the engine.
                self.jump_passes(self.cand_period);
            } else if (found != StopReason::None) {
                self.stop = found;
                uc_emu_stop(uc);
                return;
            }
        }
        const BlockInfo info = self.block_info(addr, size);
        if (self.verifying || self.watching_pass) self.pass_may_store |= info.may_store;
        self.block_start_ic = self.icount;
        self.block_addr = addr;
        self.icount += info.instructions;
    }

    // An event is due before the block at `addr`. Events need the processor
    // only when they make an exception takeable, so they run here, at this
    // block boundary, and the engine goes on; true when it may go on.
    bool events_in_hook(std::uint32_t addr) {
        if (verifying || events.now() >= end || time_of(icount) >= end) return false;
        advance_events_to(icount);
        follow_clocks(icount);
        check_stuck(addr);
        if (stuck || locked_up) return false; // the run loop jumps over the spin
        if (nvic.take_changed()) {
            const bool masked = primask();
            if (nvic.next_to_take(masked)) return false;
            if (masked && nvic.next_to_take(false)) watch_primask = true;
        }
        refresh_budget();
        return icount < budget;
    }

    // Looks for a loop at `addr`: a block seen again after the same number
    // of instructions as the last time it repeated is the head of a loop with
    // that period. The pass that follows is watched at once: when it touched
    // no register that could change, stored nothing and left every register
    // as it was, the loop is idle (LoopIdle: jumped in the hook); when it may
    // have stored, a checked pass must compare RAM (LoopHead). Watching early
    // matters: the firmware's waits are often only a few dozen passes long.
    StopReason detect_loop(std::uint32_t addr) {
        Seen &e = seen[(addr >> 1) % seen.size()];
        const std::uint64_t period =
            e.addr == addr && block_seq - e.seq <= kLoopMaxBlocks && e.ic < icount ? icount - e.ic : 0;
        e = {addr, block_seq, icount};
        ++block_seq;
        if (!period) return StopReason::None;
        if (period != cand_period) {
            // A new loop (every block of a loop shows the same period; the
            // first block seen repeating is its head).
            cand_head = addr;
            cand_period = period;
            watching_pass = false;
            io_dirty = false;
        } else if (addr != cand_head) {
            return StopReason::None;
        } else if (io_dirty) {
            watching_pass = false;
            io_dirty = false;
            return StopReason::None;
        }
        if (!watching_pass) {
            // A loop that did work when last checked is left alone for a while.
            const auto failed = failed_heads.find(addr);
            if (failed != failed_heads.end() && icount < failed->second) return StopReason::None;
            // With the next event within two passes the wait is as good as over.
            watch_deadline = ic_for(deadline());
            if (icount + 2 * period >= watch_deadline) return StopReason::None;
            read_loop_state(head_regs);
            pass_may_store = false;
            watching_pass = true;
            return StopReason::None;
        }
        watching_pass = false;
        LoopState now{};
        read_loop_state(now);
        if (now != head_regs) {
            failed_heads[addr] = icount + kDetectBackoff;
            ++stats.failed_checks;
            return StopReason::None;
        }
        // No event fell inside the watched pass, and the pass wrote no memory.
        if (icount < watch_deadline && pass_stores_nothing()) return StopReason::LoopIdle;
        return StopReason::LoopHead;
    }

    // The registers of kLoopStateRegs, in one call into the engine.
    void read_loop_state(LoopState &out) {
        std::array<void *, kLoopStateRegs.size()> ptrs{};
        for (std::size_t i = 0; i < out.size(); ++i) ptrs[i] = &out[i];
        uc_reg_read_batch(uc, loop_state_ids.data(), ptrs.data(), static_cast<int>(ptrs.size()));
    }

    void reset_detector() {
        seen.fill({0xFFFFFFFF, 0, 0});
        block_seq = 0;
        cand_head = 0;
        cand_period = 0;
        watching_pass = false;
        io_dirty = false;
    }

    static void on_intr(uc_engine *uc, std::uint32_t intno, void *self_) {
        auto &self = *static_cast<Impl *>(self_);
        self.stop = intno == kExcpExceptionExit ? StopReason::ExceptionReturn : StopReason::CpuException;
        self.cpu_exception = intno;
        uc_emu_stop(uc);
    }

    static bool on_invalid(uc_engine *, uc_mem_type type, std::uint64_t address, int, std::int64_t, void *self_) {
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

    // ---- exceptions --------------------------------------------------------
    // Stacking goes straight to the SRAM buffer: no code runs from the stack,
    // so the engine's translation cache needs no invalidation.
    void write_word(std::uint32_t addr, std::uint32_t v) {
        if (addr >= kSramBase && addr - kSramBase <= kSramSize - 4) std::memcpy(sram.data() + (addr - kSramBase), &v, 4);
        else if (uc_mem_write(uc, addr, &v, 4) != UC_ERR_OK) fault_during_stacking(addr);
    }
    std::uint32_t read_word(std::uint32_t addr) {
        std::uint32_t v = 0;
        if (addr >= kSramBase && addr - kSramBase <= kSramSize - 4) std::memcpy(&v, sram.data() + (addr - kSramBase), 4);
        else if (uc_mem_read(uc, addr, &v, 4) != UC_ERR_OK) fault_during_stacking(addr);
        return v;
    }
    void fault_during_stacking(std::uint32_t addr) {
        reporter.report(ReportKind::NotHonoured, "exception stacking at " + hex(addr) + " outside RAM");
    }

    void save_fp() {
        FpContext c;
        for (int i = 0; i < 16; ++i) c.s[i] = get(UC_ARM_REG_S0 + i);
        c.fpscr = get(UC_ARM_REG_FPSCR);
        fp_stack.push_back(c);
    }
    void restore_fp() {
        if (fp_stack.empty()) return;
        const FpContext &c = fp_stack.back();
        for (int i = 0; i < 16; ++i) set(UC_ARM_REG_S0 + i, c.s[i]);
        set(UC_ARM_REG_FPSCR, c.fpscr);
        fp_stack.pop_back();
    }

    // Entry (B1.5.6): stack R0-R3, R12, LR, return address, xPSR on the main
    // stack (8-byte aligned when CCR.STKALIGN), then run the vector.
    void enter_exception(int exc) {
        if (get(UC_ARM_REG_CONTROL) & 2)
            reporter.report(ReportKind::NotModelled, "exception taken while running on the process stack");
        std::array<std::uint32_t, 8> frame{};
        for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = get(kFrameRegs[i]);
        const std::uint32_t current = frame[7] & 0x1FF;
        std::uint32_t sp = get(UC_ARM_REG_SP);
        if ((scb.ccr() & kCcrStkAlign) && (sp & 4)) {
            sp -= 4;
            frame[7] |= kXpsrAlignBit;
        } else {
            frame[7] &= ~kXpsrAlignBit;
        }
        sp -= 32;
        for (std::size_t i = 0; i < frame.size(); ++i) write_word(sp + 4 * static_cast<std::uint32_t>(i), frame[i]);
        save_fp();
        set(UC_ARM_REG_SP, sp);
        set(UC_ARM_REG_LR, current == 0 ? kExcReturnThread : kExcReturnHandler);
        set(UC_ARM_REG_XPSR, (frame[7] & kXpsrApsrMask) | kXpsrThumb | static_cast<std::uint32_t>(exc));
        const std::uint32_t vector = read_word(scb.vtor() + 4 * static_cast<std::uint32_t>(exc));
        set(UC_ARM_REG_PC, vector & ~1u);
        nvic.activate(exc);
        ++stats.exceptions;
    }

    // Return (B1.5.8), seen as Unicorn's exception-exit with PC = EXC_RETURN.
    void return_from_exception() {
        const std::uint32_t exc_return = get(UC_ARM_REG_PC) | 1;
        const std::uint32_t exc = ipsr();
        if (exc_return & kExcReturnPsp)
            reporter.report(ReportKind::NotModelled, "exception return to the process stack");
        if (exc != 0) nvic.deactivate(exc);
        std::uint32_t sp = get(UC_ARM_REG_SP);
        std::array<std::uint32_t, 8> frame{};
        for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = read_word(sp + 4 * static_cast<std::uint32_t>(i));
        sp += 32;
        if (frame[7] & kXpsrAlignBit) sp += 4;
        for (std::size_t i = 0; i < 6; ++i) set(kFrameRegs[i], frame[i]);
        set(UC_ARM_REG_SP, sp);
        std::uint32_t xpsr = frame[7] & ~kXpsrAlignBit;
        if ((exc_return & kExcReturnToThread) && (xpsr & 0x1FF) != 0) {
            reporter.report(ReportKind::NotHonoured, "return to thread mode with an exception number stacked");
            xpsr &= ~0x1FFu;
        }
        set(UC_ARM_REG_XPSR, xpsr);
        set(UC_ARM_REG_PC, frame[6] & ~1u);
        restore_fp();
    }

    void enter_hard_fault(FaultCause cause, std::uint32_t address) {
        const std::uint32_t current = ipsr();
        if (current == static_cast<std::uint32_t>(exception::HardFault) || current == static_cast<std::uint32_t>(exception::Nmi)) {
            // A fault in the HardFault or NMI handler locks the processor up (B1.5.15).
            reporter.report(ReportKind::NotHonoured, "lockup: fault at " + hex(get(UC_ARM_REG_PC)) + " in exception " + std::to_string(current));
            locked_up = true;
            stuck = "lockup";
            return;
        }
        scb.record_fault(cause, address);
        enter_exception(exception::HardFault);
    }

    void handle_cpu_exception() {
        switch (cpu_exception) {
        case kExcpSwi: enter_exception(exception::SvCall); break;
        case kExcpUdef: enter_hard_fault(FaultCause::Undefined, 0); break;
        case kExcpNoCp: enter_hard_fault(FaultCause::NoCoprocessor, 0); break;
        case kExcpInvState: enter_hard_fault(FaultCause::InvalidState, 0); break;
        case kExcpBkpt: enter_hard_fault(FaultCause::Undefined, 0); break; // no debugger: escalates
        default:
            reporter.report(ReportKind::NotModelled, "processor exception " + std::to_string(cpu_exception));
            enter_hard_fault(FaultCause::Undefined, 0);
            break;
        }
    }

    void take_pending() {
        // One at a time: each entry raises the execution priority.
        while (auto exc = nvic.next_to_take(primask())) enter_exception(*exc);
        nvic.take_changed();
    }

    // ---- running -----------------------------------------------------------
    uc_err start(std::uint32_t until) {
        stop = StopReason::None;
        stop_at_next_block = false;
        ++stats.slices;
        const std::uint32_t pc = get(UC_ARM_REG_PC);
        return uc_emu_start(uc, pc | 1, until, 0, 0);
    }

    // One stretch of execution up to the next event (or `end`); returns false
    // when the `until` address was reached.
    bool slice(std::uint32_t until) {
        refresh_budget(true);
        reset_detector();
        watch_primask = primask() && nvic.next_to_take(false).has_value();
        const uc_err err = start(until);
        watch_primask = false;
        if (err != UC_ERR_OK) {
            switch (err) {
            case UC_ERR_READ_UNMAPPED:
            case UC_ERR_READ_PROT:
            case UC_ERR_WRITE_UNMAPPED:
            case UC_ERR_WRITE_PROT:
            case UC_ERR_FETCH_UNMAPPED:
            case UC_ERR_FETCH_PROT: enter_hard_fault(fault_cause, fault_address); break;
            case UC_ERR_INSN_INVALID: enter_hard_fault(FaultCause::Undefined, 0); break;
            default: enter_hard_fault(FaultCause::Undefined, 0); break;
            }
            return true;
        }
        switch (stop) {
        case StopReason::ExceptionReturn: return_from_exception(); break;
        case StopReason::CpuException: handle_cpu_exception(); break;
        case StopReason::LoopHead: try_skip(); break;
        default: break;
        }
        return !(stop == StopReason::None && get(UC_ARM_REG_PC) == until);
    }

    // The processor sits at the head of a loop whose passes looked alike.
    // Run one more pass; when it changed no register, no RAM byte and touched
    // no peripheral register that could change, every further pass until the
    // next event would do the same: count them and jump.
    void try_skip() {
        const std::uint64_t period = cand_period;
        const std::uint64_t limit = ic_for(deadline());
        if (icount + 2 * period >= limit) return;
        LoopState before{}, after{};
        read_loop_state(before);
        // A loop whose pass was once seen to hold no store instruction needs
        // no RAM comparison: its pass is decoded instead (a different path
        // through the loop that may store fails the check).
        const std::uint64_t start_ic = icount;
        pass_may_store = false;
        const bool snapshot = !loop_is_store_free();
        if (snapshot) std::memcpy(ram_snapshot.data(), sram.data(), kSramSize);
        verifying = true;
        io_dirty = false;
        verify_end = budget = icount + period;
        const uc_err err = start(0xFFFFFFFE);
        verifying = false;
        bool same = err == UC_ERR_OK && stop == StopReason::Budget && icount == start_ic + period && !io_dirty;
        if (same) {
            read_loop_state(after);
            same = before == after && (snapshot ? std::memcmp(ram_snapshot.data(), sram.data(), kSramSize) == 0
                                                : pass_stores_nothing());
            if (same && snapshot && pass_stores_nothing()) store_free_heads[cand_head] = period;
        }
        if (!same) {
            ++stats.failed_checks;
            // A pass that came back to its head having changed something did
            // work: leave that loop alone for a while. A pass that left the
            // loop simply ended the wait.
            const bool repeated = stop == StopReason::Budget && icount == start_ic + period && get(UC_ARM_REG_PC) == cand_head;
            if (repeated) failed_heads[cand_head] = icount + kDetectBackoff;

            if (err != UC_ERR_OK || (stop != StopReason::Budget && stop != StopReason::None && stop != StopReason::Interrupt)) {
                // The pass ended in an exception or fault: handle it as usual.
                if (err != UC_ERR_OK) enter_hard_fault(fault_cause, fault_address);
                else if (stop == StopReason::ExceptionReturn) return_from_exception();
                else if (stop == StopReason::CpuException) handle_cpu_exception();
            }
            return;
        }
        jump_passes(period);
    }

    // Land on the last loop head before the event: the pass in which the
    // event happens then runs for real, so the loop notices it at the very
    // instruction it would have without skipping.
    void jump_passes(std::uint64_t period) {
        const std::uint64_t target = ic_for(deadline());
        if (target > icount + period) {
            const std::uint64_t passes = (target - 1 - icount) / period;
            icount += passes * period;
            stats.skipped_instructions += passes * period;
            ++stats.skips;
        }
    }

    bool loop_is_store_free() const {
        const auto it = store_free_heads.find(cand_head);
        return it != store_free_heads.end() && it->second == cand_period;
    }
    bool pass_stores_nothing() const { return !pass_may_store; }

    void check_stuck() { check_stuck(get(UC_ARM_REG_PC)); }
    void check_stuck(std::uint32_t pc) {
        if (locked_up) return;
        const CodeRange *in = nullptr;
        for (const CodeRange &r : stuck_ranges)
            if (pc >= r.first && pc < r.end) {
                in = &r;
                break;
            }
        if (!in) {
            stuck_candidate = nullptr;
            stuck.reset();
            return;
        }
        if (in != stuck_candidate) {
            stuck_candidate = in;
            stuck_since = events.now();
            return;
        }
        if (events.now() - stuck_since >= kStuckAfter) stuck = in->name;
    }

    // A stuck or locked-up processor does nothing until an exception it can
    // take: jump to the next event without running it.
    bool idle_jump() {
        if (!locked_up && !(stuck && !nvic.next_to_take(primask()))) return false;
        const std::uint64_t target = ic_for(deadline());
        if (target > icount) icount = target;
        return true;
    }

    bool run(Nanos until_time, std::optional<std::uint32_t> until_pc) {
        end = until_time;
        for (;;) {
            advance_events_to(icount);
            if (events.now() >= end) return false;
            if (!locked_up) take_pending();
            if (until_pc && get(UC_ARM_REG_PC) == *until_pc) return true;
            if (idle_jump()) continue;
            const bool go_on = slice(until_pc.value_or(0xFFFFFFFE));
            check_stuck();
            if (!go_on) return true;
        }
    }

    void reset_core() {
        for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) set(r, 0);
        set(UC_ARM_REG_CONTROL, 0);
        set(UC_ARM_REG_PRIMASK, 0);
        set(UC_ARM_REG_BASEPRI, 0);
        set(UC_ARM_REG_FAULTMASK, 0);
        set(UC_ARM_REG_XPSR, kXpsrThumb);
        set(UC_ARM_REG_LR, 0xFFFFFFFF);
        std::uint32_t sp = 0, pc = 0;
        std::memcpy(&sp, flash.data(), 4);
        std::memcpy(&pc, flash.data() + 4, 4);
        set(UC_ARM_REG_MSP, sp & ~3u);
        set(UC_ARM_REG_SP, sp & ~3u);
        set(UC_ARM_REG_PC, pc & ~1u);
        fp_stack.clear();
        locked_up = false;
        stuck.reset();
        stuck_candidate = nullptr;
    }
};

Machine::Machine(EventQueue &events, Reporter &reporter, const ClockTree &clocks)
    : impl_(std::make_unique<Impl>(events, reporter, clocks)) {
    attach(impl_->scs);
}

Machine::~Machine() = default;

void Machine::attach(Peripheral &p) {
    auto &v = impl_->peripherals;
    v.insert(std::upper_bound(v.begin(), v.end(), &p, [](const Peripheral *a, const Peripheral *b) { return a->base() < b->base(); }), &p);
    impl_->last_hit = nullptr;
}

void Machine::load(const ElfImage &image) {
    std::fill(impl_->flash.begin(), impl_->flash.end(), 0xFF);
    std::fill(impl_->sram.begin(), impl_->sram.end(), 0);
    for (const ElfSegment &seg : image.segments()) {
        std::uint8_t *dst = nullptr;
        const auto n = static_cast<std::uint32_t>(seg.bytes.size());
        if (seg.address >= kFlashBase && seg.address - kFlashBase + n <= kFlashSize) dst = impl_->flash.data() + (seg.address - kFlashBase);
        else if (seg.address >= kSramBase && seg.address - kSramBase + n <= kSramSize) dst = impl_->sram.data() + (seg.address - kSramBase);
        if (!dst) throw std::runtime_error("image segment at " + hex(seg.address) + " lies outside flash and SRAM");
        std::memcpy(dst, seg.bytes.data(), n);
    }
    // Code and data changed under the engine's translation cache, and under
    // what the machine remembers of the code.
    uc_ctl_remove_cache(impl_->uc, 0, 0xFFFFFFFF);
    std::fill(impl_->block_counts.begin(), impl_->block_counts.end(), 0);
    impl_->failed_heads.clear();
    impl_->store_free_heads.clear();
}

void Machine::reset() {
    auto &m = *impl_;
    for (Peripheral *p : m.peripherals) p->reset();
    m.nvic.take_changed();
    m.seg_ns = m.events.now();
    m.seg_ic = m.icount;
    m.hz = m.clocks.sysclk_hz() ? m.clocks.sysclk_hz() : 16'000'000;
    m.hclk = m.clocks.hclk_hz();
    m.reset_core();
}

void Machine::run_until(Nanos end) { impl_->run(end, std::nullopt); }

bool Machine::run_to(std::uint32_t address, Nanos end) { return impl_->run(end, address & ~1u); }

Nanos Machine::now() const { return impl_->events.now(); }
std::uint64_t Machine::instructions() const { return impl_->icount; }
std::uint32_t Machine::reg(int r) const { return impl_->get(r); }
std::uint32_t Machine::pc() const { return impl_->get(UC_ARM_REG_PC); }
bool Machine::primask() const { return impl_->primask(); }

bool Machine::peek(std::uint32_t address, unsigned size, std::uint32_t &value) const {
    const auto &m = *impl_;
    if (const std::uint8_t *p = m.host_pointer(address, size)) {
        value = 0;
        std::memcpy(&value, p, size);
        return true;
    }
    if (const Peripheral *p = m.find_const(address)) {
        const std::uint32_t off = address - p->base();
        const std::uint32_t word = p->peek(off & ~3u);
        value = size == 4 ? word : (word >> (8 * (off & 3))) & (size == 1 ? 0xFFu : 0xFFFFu);
        return true;
    }
    return false;
}

Nvic &Machine::nvic() { return impl_->nvic; }
Scb &Machine::scb() { return impl_->scb; }
SysTick &Machine::systick() { return impl_->systick; }
IrqLines &Machine::irqs() { return impl_->nvic; }
void Machine::set_skip_polling(bool on) { impl_->skip = on; }
void Machine::set_stuck_ranges(std::vector<CodeRange> ranges) { impl_->stuck_ranges = std::move(ranges); }
std::optional<std::string> Machine::stuck_in() const { return impl_->stuck; }
const MachineStats &Machine::stats() const { return impl_->stats; }

} // namespace tolvenor::mcu
