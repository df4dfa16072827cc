/*
 * Carries out planned faults on a simulated board, each at a virtual time or after a count of chip
 * transfers or typed bytes. add() checks a fault and arms it; the clock, a chip's addressing
 * callback or frame_typed() then calls strike(), which fires it once. strike() either acts at
 * once, waits for a free bus, or leaves the fault for the next typed byte. act() applies the
 * effect to the target, and note() logs it with its time.
 */
#include "fault_plan.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tolvenor::mcu {

namespace {
bool on_line(FaultKind k) { return k == FaultKind::SdaLow || k == FaultKind::SclLow; }
bool on_terminal(FaultKind k) {
    return k == FaultKind::Framing || k == FaultKind::Noise || k == FaultKind::Break || k == FaultKind::Overrun;
}
} // namespace

void FaultPlan::add(const Fault &fault) {
    if (!on_terminal(fault.kind) && (fault.chip < 0 || fault.chip > 7))
        throw std::invalid_argument("fault " + std::string(fault_name(fault.kind)) + ": socket " +
                                    std::to_string(fault.chip) + " is not 0..7");
    // Equal answers mean that both triggers are given or neither; exactly one is allowed.
    if (fault.at.has_value() == fault.after.has_value())
        throw std::invalid_argument("fault " + std::string(fault_name(fault.kind)) + ": give one of at and after");
    // Each Armed has its own allocation because scheduled calls and the waiting lists keep
    // pointers to it, which must survive growth of the vector.
    faults_.push_back(std::make_unique<Armed>(Armed{fault}));
    Armed *a = faults_.back().get();
    if (fault.at) {
        target_.clock().schedule_at(std::max(*fault.at, target_.clock().now()), [this, a] { strike(*a); });
    } else if (*fault.after == 0) {
        // After 0 there is nothing to wait for, so the fault strikes now; its done flag keeps the
        // counting callbacks from firing it again.
        strike(*a);
    }
}

void FaultPlan::chip_attached(int socket, devices::Eeprom24 &chip) {
    chip.on_addressed([this, socket](std::uint64_t n) {
        for (auto &a : faults_) {
            const Fault &f = a->fault;
            if (a->done || f.chip != socket || !f.after || on_terminal(f.kind)) continue;
            // A line fault waits for the bus to be free after transfer N;
            // the others hit transfer N + 1 as it names the chip.
            if (on_line(f.kind) ? n == *f.after : n == *f.after + 1) strike(*a);
        }
    });
    chip.on_cycle_start([this, socket, &chip] {
        auto &seed = power_cut_seed_[static_cast<std::size_t>(socket)];
        if (!seed) return;
        const std::uint64_t s = *seed;
        // The seed is taken out before the cut is scheduled, so one armed power cut hits one write
        // cycle only. The cut falls halfway: 2.5 ms into a cycle of 5 ms.
        seed.reset();
        target_.clock().schedule_in(chip.write_cycle() / 2, [this, s] { target_.power_cut(s); });
    });
}

void FaultPlan::bus_event(const devices::BusEvent &event) {
    if (event.kind != devices::BusEventKind::Stop || waiting_for_idle_bus_.empty()) return;
    // The list is emptied first, so a bus event raised while acting finds nothing to repeat and
    // cannot change the list being walked.
    const auto waiting = std::exchange(waiting_for_idle_bus_, {});
    for (const Fault *f : waiting) act(*f);
}

// Decides what happens to one typed byte. With after = 3 a break strikes at byte 3, a framing
// fault at byte 4. A byte takes at most one armed fault, the oldest; a second one waits for the
// next byte.
FrameFate FaultPlan::frame_typed() {
    ++typed_;
    for (auto &a : faults_) {
        const Fault &f = a->fault;
        if (a->done || !f.after || !on_terminal(f.kind)) continue;
        // A break comes after byte N; the other faults hit byte N + 1.
        if (f.kind == FaultKind::Break ? typed_ == *f.after : typed_ == *f.after + 1) strike(*a);
    }
    FrameFate fate;
    if (rx_armed_.empty()) return fate;
    const Fault &f = *rx_armed_.front();
    rx_armed_.erase(rx_armed_.begin());
    switch (f.kind) {
    case FaultKind::Framing: fate.error = FrameFate::Error::Framing; break;
    case FaultKind::Noise: fate.error = FrameFate::Error::Noise; break;
    case FaultKind::Overrun: fate.copies = f.count; break;
    default: break;
    }
    note(f, "byte " + std::to_string(typed_));
    return fate;
}

void FaultPlan::strike(Armed &a) {
    if (a.done) return;
    // Set before acting, so that a callback reached from the action cannot strike the same fault
    // twice.
    a.done = true;
    const Fault &f = a.fault;
    switch (f.kind) {
    case FaultKind::SdaLow:
    case FaultKind::SclLow:
        // A line is pulled low only between transfers; on a busy bus the fault waits for the STOP
        // that bus_event() sees.
        if (target_.bus().busy())
            waiting_for_idle_bus_.push_back(&f);
        else
            act(f);
        return;
    case FaultKind::Framing:
    case FaultKind::Noise:
    case FaultKind::Overrun: rx_armed_.push_back(&f); return;
    default: act(f); return;
    }
}

void FaultPlan::act(const Fault &f) {
    // The chip is looked up when the fault acts, not when it is added, as it may have been removed
    // or inserted since.
    devices::Eeprom24 *chip = f.chip >= 0 ? target_.chip(f.chip) : nullptr;
    const bool needs_chip = !on_terminal(f.kind) && f.kind != FaultKind::Insert;
    if (needs_chip && chip == nullptr) {
        note(f, "socket empty: nothing happens");
        return;
    }
    switch (f.kind) {
    case FaultKind::NackData: chip->refuse_next_data_byte(); break;
    case FaultKind::NeverReady: chip->never_finish_writes(); break;
    case FaultKind::Remove: {
        // Not from inside the chip's own call: at this instant, once it returns.
        const int socket = f.chip;
        target_.clock().schedule_at(target_.clock().now(), [this, socket] { target_.remove(socket); });
        break;
    }
    case FaultKind::Insert: target_.insert(f.chip); break;
    case FaultKind::SdaLow: target_.bus().hold_sda_low(f.bits); break;
    case FaultKind::SclLow: target_.bus().hold_scl_low(true); break;
    case FaultKind::PowerCut: {
        const std::uint64_t seed = f.seed.value_or(seed_);
        // Inside a write cycle the power goes at once. Otherwise the seed waits for the chip's
        // next cycle start, and the log entry says armed. A socket holds one seed, so arming it
        // again replaces the earlier one.
        if (chip->in_write_cycle()) {
            target_.power_cut(seed);
        } else {
            power_cut_seed_[static_cast<std::size_t>(f.chip)] = seed;
            note(f, "armed for the next write cycle");
            return;
        }
        break;
    }
    case FaultKind::Break: target_.receive_break(); break;
    // These act through the fate that frame_typed() returns, so nothing is left to do here.
    case FaultKind::Framing:
    case FaultKind::Noise:
    case FaultKind::Overrun: break;
    }
    note(f);
}

void FaultPlan::note(const Fault &f, const std::string &detail) {
    std::string what(fault_name(f.kind));
    // A negative chip number means the fault names no socket, and the entry leaves it out.
    if (f.chip >= 0) what += " chip " + std::to_string(f.chip);
    if (!detail.empty()) what += ": " + detail;
    log_.push_back({target_.clock().now(), std::move(what)});
}

} // namespace tolvenor::mcu
