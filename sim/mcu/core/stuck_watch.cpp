/*
 * Gives a stuck verdict once checks at least kStuckAfter apart find the pc in one range, with none
 * between them elsewhere; a lockup overrides this until reset().
 */
#include "core/stuck_watch.h"

namespace tolvenor::mcu {

void StuckWatch::check(std::uint32_t pc, Nanos now) {
    if (locked_up_) {
        return;
    }
    const CodeRange *in = nullptr;
    for (const CodeRange &r : ranges_) {
        if (pc >= r.first && pc < r.end) {
            in = &r;
            break;
        }
    }
    if (!in) {
        candidate_ = nullptr;
        verdict_.reset();
        return;
    }
    if (in != candidate_) {
        candidate_ = in;
        since_ = now;
        return;
    }
    // Entered at 5,000 ns, a range gives its verdict from 1,005,000 ns on.
    if (now - since_ >= kStuckAfter) {
        verdict_ = in->name;
    }
}

void StuckWatch::lock_up() {
    locked_up_ = true;
    verdict_ = "lockup";
}

void StuckWatch::reset() {
    locked_up_ = false;
    verdict_.reset();
    candidate_ = nullptr;
}

} // namespace tolvenor::mcu
