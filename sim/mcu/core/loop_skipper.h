// Skipping of idle polling loops. A loop whose pass changes no register, no
// RAM byte and touches no register that could change would run the same way
// until the next event: its passes are counted instead of run, landing on
// the last loop head before the event. Owns the loop detector (recent block
// starts, the candidate loop, the watched pass), the checked pass and what
// it remembers per loop head: what the loop's code (decoded from flash) can
// change, so that a pass reads and compares only those registers, and whether
// it was found idle, so that its next wait is watched from its first pass. It
// learns of register accesses only through the bus's BusActivity.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/engine.h"
#include "core/memory.h"
#include "core/peripheral_bus.h"
#include "core/thumb.h"
#include "core/virtual_clock.h"
#include "tolvenor/mcu/machine_types.h"

namespace tolvenor::mcu {

class LoopSkipper {
public:
    LoopSkipper(const Engine &engine, const Memory &memory, VirtualClock &clock, BusActivity &activity,
                MachineStats &stats);

    void set_enabled(bool on) { enabled_ = on; }
    // A checked pass is running: the engine stops at its end.
    bool checking() const { return checking_; }

    // A block starts at `addr`. Jumps an idle loop at once; true when the
    // engine must stop for a checked pass of the loop found here.
    bool at_block(std::uint32_t addr) {
        if (!enabled_ || checking_) {
            return false;
        }
        // A loop is a block seen again after the same number of instructions
        // as the last time it repeated (a block evicted by another of the
        // same slot is simply not recognised this time). Instructions jumped
        // do not count: a loop that goes on after a jump is still the same.
        Seen &e = seen_[(addr >> 1) % seen_.size()];
        const std::uint64_t ic = clock_.count() - jumped_;
        const std::uint64_t period =
            e.addr == addr && block_seq_ - e.seq <= kLoopMaxBlocks && e.ic < ic ? ic - e.ic : 0;
        e = {addr, block_seq_, ic};
        ++block_seq_;
        if (period) {
            return repeated(addr, period);
        }
        if (watching_pass_) { // a block the last pass did not run: it must still be the loop's code
            if (watching_code_ && !footprint_->covers(addr)) {
                strayed(addr);
            }
            return false;
        }
        if (known_idle(addr)) {
            rewatch(addr); // a wait in a loop found idle before begins
        }
        return false;
    }
    // The block that starts runs; `may_store`: it holds a store instruction.
    void run_block(bool may_store) {
        if (checking_ || watching_pass_) {
            pass_may_store_ |= may_store;
        }
    }

    // A new slice of execution: loops are looked for afresh.
    void reset_detector();
    // The code changed: nothing remembered of its loops holds.
    void forget_code();

    // At the head of a loop whose passes looked alike: prepares one checked
    // pass (the engine then runs it up to the clock's limit); false when the
    // next event is too close for a skip to pay.
    bool begin_check();
    // The checked pass ended (`ok`: without engine error; `at_limit`: at the
    // end of the pass). When it changed nothing, jumps the loop to the next
    // event and returns true.
    bool end_check(bool ok, bool at_limit);

    // A processor with nothing to do until the next event goes there at once.
    void jump_to_next_event();

private:
    // After a loop candidate turned out to do work, look again this much later.
    static constexpr std::uint64_t kDetectBackoff = 20'000;
    // A loop is recognised when one of its blocks comes back within this many blocks.
    static constexpr std::uint32_t kLoopMaxBlocks = 7;
    // Registers compared to decide that one pass of a loop changed nothing:
    // the core's, then the FPU's. Decoded loop code never writes the FPU (the
    // decoder stops at its instructions), but a loop judged by the whole
    // state may: a pass that only adds into an FPU register does work.
    static constexpr std::array<int, 51> kLoopStateRegs = [] {
        std::array<int, 51> ids{UC_ARM_REG_R0,  UC_ARM_REG_R1,   UC_ARM_REG_R2,    UC_ARM_REG_R3,     UC_ARM_REG_R4,
                                UC_ARM_REG_R5,  UC_ARM_REG_R6,   UC_ARM_REG_R7,    UC_ARM_REG_R8,     UC_ARM_REG_R9,
                                UC_ARM_REG_R10, UC_ARM_REG_R11,  UC_ARM_REG_R12,   UC_ARM_REG_SP,     UC_ARM_REG_LR,
                                UC_ARM_REG_PC,  UC_ARM_REG_XPSR, UC_ARM_REG_FPSCR, UC_ARM_REG_PRIMASK};
        for (int s = 0; s < 32; ++s) {
            ids[19 + s] = UC_ARM_REG_S0 + s;
        }
        return ids;
    }();
    using LoopState = std::array<std::uint32_t, kLoopStateRegs.size()>;
    // Instructions decoded from a loop head on, at most.
    static constexpr std::size_t kFootprintMaxInstructions = 96;

    // What a pass of the loop at one head can change: the registers of
    // kLoopStateRegs that its instructions may write (all of them when the
    // code was not decoded for certain), and the instructions a pass may
    // start blocks at (a pass that starts a block elsewhere cannot be judged
    // by those registers).
    struct Footprint {
        thumb::Reached wider; // all the code reachable from the head, while the footprint holds less
        void take(const thumb::Reached &part);
        std::array<int, kLoopStateRegs.size()> ids = kLoopStateRegs; // uc_reg_read_batch wants int *
        std::size_t count = kLoopStateRegs.size();
        // The instructions, one bit per halfword from `first` on; none: the
        // whole state is compared, whatever code runs.
        std::uint32_t first = 0;
        std::vector<std::uint64_t> code;
        std::uint64_t idle_period = 0; // of the last pass found idle here
        bool partial() const { return !code.empty(); }
        bool covers(std::uint32_t addr) const {
            const std::uint32_t half = (addr - first) / 2;
            return half / 64 < code.size() && (code[half / 64] >> (half % 64)) & 1;
        }
    };

    // Where each recent block last started, by block address.
    struct Seen {
        std::uint32_t addr;
        std::uint32_t seq; // block number
        std::uint64_t ic;
    };

    bool repeated(std::uint32_t addr, std::uint64_t period);
    void jump_passes(std::uint64_t period);
    void rewatch(std::uint32_t addr);
    void strayed(std::uint32_t addr);
    bool rewatched_pass_idle(std::uint64_t period);
    bool start_watch(std::uint32_t addr, std::uint64_t period);
    // A loop head whose pass was found idle, by flash halfword (any alias).
    bool known_idle(std::uint32_t addr) const {
        const std::uint32_t half = (addr >= kFlashBase ? addr - kFlashBase : addr) / 2;
        return half / 64 < idle_heads_.size() && (idle_heads_[half / 64] >> (half % 64)) & 1;
    }
    void remember_idle(std::uint32_t addr, std::uint64_t period);
    Footprint &footprint_at(std::uint32_t head);
    void read_loop_state(const Footprint &regs, LoopState &out);
    bool same_loop_state(const LoopState &a, const LoopState &b) const {
        for (std::size_t i = 0; i < footprint_->count; ++i) {
            if (a[i] != b[i]) {
                return false;
            }
        }
        return true;
    }
    void begin_watching() {
        watching_pass_ = true;
        watching_code_ = footprint_->partial();
    }
    void stop_watching() {
        watching_pass_ = false;
        watching_code_ = false;
    }
    bool loop_is_store_free() const;
    bool pass_stores_nothing() const { return !pass_may_store_; }

    const Engine &engine_;
    const Memory &memory_;
    VirtualClock &clock_;
    BusActivity &activity_;
    MachineStats &stats_;

    bool enabled_ = true;
    std::unordered_map<std::uint32_t, std::uint64_t> failed_heads_;     // loop head -> look again from
    std::unordered_map<std::uint32_t, std::uint64_t> store_free_heads_; // loop head -> period of a store-free pass
    std::unordered_map<std::uint32_t, Footprint> footprints_;           // loop head -> what its pass can change
    std::vector<std::uint64_t> idle_heads_ = std::vector<std::uint64_t>(kFlashSize / 2 / 64);
    static const Footprint kWholeState;

    // Detection
    std::array<Seen, 64> seen_{};
    std::uint32_t block_seq_ = 0;
    std::uint64_t jumped_ = 0; // instructions jumped over in this slice
    std::uint32_t cand_head_ = 0;
    std::uint64_t cand_period_ = 0;
    bool watching_pass_ = false;
    bool pass_may_store_ = false;    // a block of the checked or watched pass holds a store
    bool watching_code_ = false;     // watching a pass whose blocks must lie in its footprint
    bool strayed_wider_ = false;     // the watched pass went on in code reachable from its head
    bool rewatched_ = false;         // the candidate is a known idle head watched from its first arrival
    Footprint *footprint_ = nullptr; // of the watched loop; its registers make head_regs_
    LoopState head_regs_{};
    std::uint64_t watch_start_ = 0;
    std::uint64_t watch_deadline_ = 0;

    // The checked pass
    bool checking_ = false;
    std::uint64_t check_period_ = 0;
    std::uint64_t check_start_ = 0;
    bool check_snapshot_ = false;
    LoopState check_before_{};
    std::vector<std::uint8_t> ram_snapshot_ = std::vector<std::uint8_t>(kSramSize);
};

} // namespace tolvenor::mcu
