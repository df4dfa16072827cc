#include "core/loop_skipper.h"

#include <algorithm>
#include <cstring>

namespace tolvenor::mcu {

LoopSkipper::LoopSkipper(const Engine &engine, const Memory &memory, VirtualClock &clock, BusActivity &activity,
                         MachineStats &stats)
    : engine_(engine), memory_(memory), clock_(clock), activity_(activity), stats_(stats) {}

const LoopSkipper::Footprint LoopSkipper::kWholeState{};

// A block seen again after the same number of instructions as the last time
// it repeated is the head of a loop with that period. The pass that follows
// is watched at once: when it touched no register that could change, stored
// nothing and left every register as it was, the loop is idle (jumped here);
// when it may have stored, a checked pass must compare RAM (the engine
// stops). Watching early matters: the firmware's waits are often only a few
// dozen passes long. Only the registers the loop's code can write are
// compared; a watched pass that strays outside that code is not judged, and
// the next pass is watched in its place.
bool LoopSkipper::repeated(std::uint32_t addr, std::uint64_t period) {
    if (watching_code_ && !footprint_->covers(addr)) {
        strayed(addr);
    }
    const std::uint64_t icount = clock_.count();
    if (strayed_wider_ && addr == cand_head_) {
        strayed_wider_ = false;
        if (icount - watch_start_ == period) {
            footprint_->take(footprint_->wider);
            footprint_->wider = {};
        }
    }
    if (rewatched_ && addr == cand_head_) {
        rewatched_ = false;
        if (rewatched_pass_idle(period)) {
            return false;
        }
        cand_period_ = 0; // not shown idle: the loop is found here as it would have been
    }
    if (period != cand_period_) {
        // A new loop (every block of a loop shows the same period; the
        // first block seen repeating is its head).
        cand_head_ = addr;
        cand_period_ = period;
        stop_watching();
        rewatched_ = false;
        strayed_wider_ = false;
        activity_.clear();
    } else if (addr != cand_head_) {
        return false;
    } else if (activity_.side_effect()) {
        stop_watching();
        activity_.clear();
        return false;
    }
    if (!watching_pass_) {
        start_watch(addr, period);
        return false;
    }
    stop_watching();
    // The pass watched is this one period (its head was not missed on the way).
    if (icount - watch_start_ != period) {
        return false;
    }
    LoopState now; // its first footprint_->count entries, read here, are all that is compared
    read_loop_state(*footprint_, now);
    if (!same_loop_state(now, head_regs_)) {
        failed_heads_[addr] = icount + kDetectBackoff;
        ++stats_.failed_checks;
        return false;
    }
    // No event fell inside the watched pass, and the pass wrote no memory:
    // the state at this head is a fixed point. Count the passes up to the
    // last head before the next event and go on running from here, without
    // stopping the engine.
    if (icount < watch_deadline_ && pass_stores_nothing()) {
        remember_idle(addr, cand_period_);
        jump_passes(cand_period_);
        return false;
    }
    return true;
}

// Watches the pass that starts at `addr`, the head of a loop of `period`;
// false when the loop is left alone.
bool LoopSkipper::start_watch(std::uint32_t addr, std::uint64_t period) {
    const std::uint64_t icount = clock_.count();
    // A loop that did work when last checked is left alone for a while.
    const auto failed = failed_heads_.find(addr);
    if (failed != failed_heads_.end() && icount < failed->second) {
        return false;
    }
    // With the next event within two passes the wait is as good as over.
    watch_deadline_ = clock_.ic_for(clock_.deadline());
    if (icount + 2 * period >= watch_deadline_) {
        return false;
    }
    footprint_ = &footprint_at(addr);
    strayed_wider_ = false;
    read_loop_state(*footprint_, head_regs_);
    watch_start_ = icount;
    pass_may_store_ = false;
    begin_watching();
    return true;
}

// A loop head whose pass was found idle before is reached again, not yet
// repeating: its first pass is watched at once, as the candidate of the
// period it had then. The watched pass alone shows whether the loop is idle.
// A first pass that does not (the loop's registers settle in it, or it comes
// back after another number of instructions) counts as no failure: the loop
// is then found at its second arrival, as without this.
void LoopSkipper::rewatch(std::uint32_t addr) {
    const auto known = footprints_.find(addr);
    if (known == footprints_.end() || !known->second.idle_period) {
        return;
    }
    const std::uint64_t period = known->second.idle_period;
    if (!start_watch(addr, period)) {
        return;
    }
    cand_head_ = addr;
    cand_period_ = period;
    rewatched_ = true;
    activity_.clear();
}

// The rewatched pass ends at its head after `period` instructions (not
// always the period of the last time: the same loop may take another path
// this time): when it left the loop's state as it was, the loop is jumped.
bool LoopSkipper::rewatched_pass_idle(std::uint64_t period) {
    if (!watching_pass_) {
        return false;
    }
    stop_watching();
    const std::uint64_t icount = clock_.count();
    if (icount - watch_start_ != period || activity_.side_effect() || icount >= watch_deadline_ ||
        !pass_stores_nothing()) {
        return false;
    }
    LoopState now; // its first footprint_->count entries, read here, are all that is compared
    read_loop_state(*footprint_, now);
    if (!same_loop_state(now, head_regs_)) {
        return false;
    }
    cand_period_ = period;
    remember_idle(cand_head_, period);
    jump_passes(period);
    return true;
}

void LoopSkipper::remember_idle(std::uint32_t addr, std::uint64_t period) {
    footprint_->idle_period = period;
    const std::uint32_t half = (addr >= kFlashBase ? addr - kFlashBase : addr) / 2;
    if (half / 64 < idle_heads_.size()) {
        idle_heads_[half / 64] |= std::uint64_t{1} << (half % 64);
    }
}

// What a pass of the loop at `head` can change, decoded once per head: at
// first the code that comes back to the head (the usual pass), all the code
// reachable from it once a pass strayed into the rest. The code in flash
// changes only with forget_code().
LoopSkipper::Footprint &LoopSkipper::footprint_at(std::uint32_t head) {
    const auto known = footprints_.find(head);
    if (known != footprints_.end()) {
        return known->second;
    }
    Footprint &fp = footprints_[head];
    const std::uint32_t base = head < kFlashSize ? 0 : kFlashBase;
    thumb::Reach reach = thumb::reach(memory_.flash, base, head, kFootprintMaxInstructions);
    // Code that may write other state (PRIMASK, the FPU, IT state) is not
    // decoded: a loop that cannot come back to its head without it, starting
    // with the head's own block, is judged by the whole state.
    const auto &returning = reach.returning.visited;
    if (!std::binary_search(returning.begin(), returning.end(), head)) {
        return fp;
    }
    fp.take(reach.returning);
    if (reach.known && reach.all.visited.size() > returning.size()) {
        fp.wider = std::move(reach.all);
    }
    return fp;
}

void LoopSkipper::Footprint::take(const thumb::Reached &part) {
    count = 0;
    for (unsigned r = 0; r < 15; ++r) { // R0-R12, SP, LR; PC is the loop head at both ends of a pass
        if (part.regs & (1u << r)) {
            ids[count++] = kLoopStateRegs[r];
        }
    }
    if (part.flags) {
        ids[count++] = UC_ARM_REG_XPSR;
    }
    first = part.visited.front();
    code.assign((part.visited.back() - first) / 2 / 64 + 1, 0);
    for (const std::uint32_t addr : part.visited) {
        const std::uint32_t half = (addr - first) / 2;
        code[half / 64] |= std::uint64_t{1} << (half % 64);
    }
}

// A block of the watched pass starts outside its loop's footprint: the pass
// is not judged. When the block is still code reachable from the head and
// the pass comes back to the head (it did not leave the loop), later passes
// are judged by all of that code.
void LoopSkipper::strayed(std::uint32_t addr) {
    stop_watching();
    const auto &wider = footprint_->wider.visited;
    strayed_wider_ = std::binary_search(wider.begin(), wider.end(), addr);
}

// The registers of `regs`, in one call into the engine, in out's first entries.
void LoopSkipper::read_loop_state(const Footprint &regs, LoopState &out) {
    if (regs.count == 0) {
        return;
    }
    std::array<void *, kLoopStateRegs.size()> ptrs; // the first regs.count are used
    for (std::size_t i = 0; i < regs.count; ++i) {
        ptrs[i] = &out[i];
    }
    // uc_reg_read_batch only reads the ids it is given.
    uc_reg_read_batch(engine_.uc(), const_cast<int *>(regs.ids.data()), ptrs.data(), static_cast<int>(regs.count));
}

void LoopSkipper::reset_detector() {
    seen_.fill({0xFFFFFFFF, 0, 0});
    block_seq_ = 0;
    jumped_ = 0;
    cand_head_ = 0;
    cand_period_ = 0;
    stop_watching();
    rewatched_ = false;
    strayed_wider_ = false;
    activity_.clear();
}

void LoopSkipper::forget_code() {
    failed_heads_.clear();
    store_free_heads_.clear();
    stop_watching();
    rewatched_ = false;
    strayed_wider_ = false;
    footprint_ = nullptr;
    footprints_.clear();
    std::fill(idle_heads_.begin(), idle_heads_.end(), 0);
}

// Run one more pass; when it changed no register, no RAM byte and touched no
// peripheral register that could change, every further pass until the next
// event would do the same.
bool LoopSkipper::begin_check() {
    const std::uint64_t period = cand_period_;
    const std::uint64_t limit = clock_.ic_for(clock_.deadline());
    if (clock_.count() + 2 * period >= limit) {
        return false;
    }
    read_loop_state(kWholeState, check_before_);
    // A loop whose pass was once seen to hold no store instruction needs
    // no RAM comparison: its pass is decoded instead (a different path
    // through the loop that may store fails the check).
    check_period_ = period;
    check_start_ = clock_.count();
    pass_may_store_ = false;
    check_snapshot_ = !loop_is_store_free();
    if (check_snapshot_) {
        std::memcpy(ram_snapshot_.data(), memory_.sram.data(), kSramSize);
    }
    checking_ = true;
    activity_.clear();
    clock_.limit_budget(clock_.count() + period); // the checked pass ends at its head
    return true;
}

bool LoopSkipper::end_check(bool ok, bool at_limit) {
    checking_ = false;
    clock_.release_limit();
    const std::uint64_t period = check_period_;
    const bool full_pass = at_limit && clock_.count() == check_start_ + period;
    bool same = ok && full_pass && !activity_.side_effect();
    if (same) {
        LoopState after{};
        read_loop_state(kWholeState, after);
        same = check_before_ == after &&
               (check_snapshot_ ? std::memcmp(ram_snapshot_.data(), memory_.sram.data(), kSramSize) == 0
                                : pass_stores_nothing());
        if (same && check_snapshot_ && pass_stores_nothing()) {
            store_free_heads_[cand_head_] = period;
        }
    }
    if (!same) {
        ++stats_.failed_checks;
        // A pass that came back to its head having changed something did
        // work: leave that loop alone for a while. A pass that left the
        // loop simply ended the wait.
        if (full_pass && engine_.get(UC_ARM_REG_PC) == cand_head_) {
            failed_heads_[cand_head_] = clock_.count() + kDetectBackoff;
        }
        return false;
    }
    jump_passes(period);
    return true;
}

// Land on the last loop head before the event: the pass in which the event
// happens then runs for real, so the loop notices it at the very instruction
// it would have without skipping.
void LoopSkipper::jump_passes(std::uint64_t period) {
    const std::uint64_t icount = clock_.count();
    const std::uint64_t target = clock_.ic_for(clock_.deadline());
    if (target > icount + period) {
        const std::uint64_t passes = (target - 1 - icount) / period;
        clock_.add(passes * period);
        jumped_ += passes * period;
        stats_.skipped_instructions += passes * period;
        ++stats_.skips;
    }
}

void LoopSkipper::jump_to_next_event() {
    const std::uint64_t target = clock_.ic_for(clock_.deadline());
    if (target > clock_.count()) {
        clock_.add(target - clock_.count());
    }
}

bool LoopSkipper::loop_is_store_free() const {
    const auto it = store_free_heads_.find(cand_head_);
    return it != store_free_heads_.end() && it->second == cand_period_;
}

} // namespace tolvenor::mcu
