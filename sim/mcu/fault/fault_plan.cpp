/*
 * Turns a list of planned faults into calls on the bench at the right moment, and records how each
 * one went. Every added fault lives in an Armed record whose address the clock callbacks and wait
 * lists keep. A clock event, a chip's transfer count or the count of typed frames brings a fault
 * to strike(), which marks it due and either acts at once or queues it for an idle bus or the next
 * frame. act() checks the socket and carries the fault out; note() marks it struck and logs it.
 * outcomes() then joins the log with the reasons why the rest have not struck.
 */
#include "fault/fault_plan.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace tolvenor::mcu {

namespace {
bool on_terminal(FaultKind k) { return fault_kind(k).site == FaultSite::Terminal; }
// after=N: the fault strikes at this count of transfers or typed bytes.
std::uint64_t strikes_at(const Fault &f) {
    // With after=3, a kind counted as Ended strikes when the count reaches 3, any other when it
    // reaches 4. `after` must be set; callers test it first.
    return fault_kind(f.kind).count == FaultCount::Ended ? *f.after : *f.after + 1;
}

std::string seconds(Nanos t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f s", static_cast<double>(t) / 1e9);
    return text;
}
} // namespace

void FaultPlan::add(const Fault &fault) {
    if (!on_terminal(fault.kind) && (fault.chip < 0 || fault.chip >= devices::kChipSockets)) {
        throw std::invalid_argument("fault " + std::string(fault_name(fault.kind)) + ": socket " +
                                    std::to_string(fault.chip) + " is not 0.." +
                                    std::to_string(devices::kChipSockets - 1));
    }
    // Equal when both are given and when neither is, so both mistakes are refused here, before
    // anything is stored.
    if (fault.at.has_value() == fault.after.has_value()) {
        throw std::invalid_argument("fault " + std::string(fault_name(fault.kind)) + ": give one of at and after");
    }
    // The index is the fault's position in faults_, which outcomes() relies on to match log
    // entries. Holding each record by unique_ptr keeps its address fixed when the vector grows, as
    // the raw pointers kept elsewhere need.
    faults_.push_back(std::make_unique<Armed>(Armed{fault, faults_.size()}));
    Armed *a = faults_.back().get();
    if (fault.at) {
        // A time already past is moved up to now: at=2 s added at 3 s strikes at 3 s.
        target_.clock().schedule_at(std::max(*fault.at, target_.clock().now()), [this, a] { strike(*a); });
    } else if (*fault.after == 0) {
        // after=0 has no transfer or byte to wait for: both counts are tested only from the first
        // one on, so an Ended kind, which strikes at 0, would never match.
        strike(*a);
    }
}

void FaultPlan::chip_attached(int socket, devices::Eeprom24 &chip) {
    const auto s = static_cast<std::size_t>(socket);
    ever_held_[s] = true;
    // Counting starts over with each chip, while ever_held_ stays true for why_not(). A power cut
    // already armed for this socket stays armed and takes the new chip's next write cycle.
    transfers_[s] = 0;
    auto &hooks = chip_hooks_[s]; // the chip that was in the socket before is gone
    hooks[0] = chip.on_addressed([this, socket](std::uint64_t n) {
        transfers_[static_cast<std::size_t>(socket)] = n;
        for (auto &a : faults_) {
            const Fault &f = a->fault;
            if (a->due || f.chip != socket || !f.after || on_terminal(f.kind)) {
                continue;
            }
            // A line fault waits for the bus to be free after transfer N;
            // the others hit transfer N + 1 as it names the chip.
            if (n == strikes_at(f)) {
                strike(*a);
            }
        }
    });
    hooks[1] = chip.on_cycle_start([this, s, &chip] {
        // Disarmed as it is taken, so later write cycles do not schedule a second cut.
        Armed *a = std::exchange(power_cut_armed_[s], nullptr);
        if (a == nullptr) {
            return;
        }
        target_.clock().schedule_in(chip.write_cycle() / 2, [this, a] {
            note(*a, "power cut halfway through chip " + std::to_string(a->fault.chip) +
                         "'s write cycle: the board restarts");
            // The fault's own seed wins; otherwise seed_ is read now, so a set_seed() made after
            // add() still counts.
            target_.power_cut(a->fault.seed.value_or(seed_));
        });
    });
}

void FaultPlan::bus_event(const devices::BusEvent &event) {
    if (event.kind != devices::BusEventKind::Stop || waiting_for_idle_bus_.empty()) {
        return;
    }
    // The list is emptied before acting, so a bus event raised from within act() finds nothing
    // waiting and no fault is handled twice.
    const auto waiting = std::exchange(waiting_for_idle_bus_, {});
    for (Armed *a : waiting) {
        act(*a);
    }
}

FrameFate FaultPlan::frame_typed() {
    // Counted first, so a fault that strikes on this byte is queued below in time to hit this same
    // frame.
    ++typed_;
    for (auto &a : faults_) {
        const Fault &f = a->fault;
        if (a->due || !f.after || !on_terminal(f.kind)) {
            continue;
        }
        // A break comes after byte N; the other faults hit byte N + 1.
        if (typed_ == strikes_at(f)) {
            strike(*a);
        }
    }
    FrameFate fate;
    if (rx_armed_.empty()) {
        return fate;
    }
    // One frame takes one queued fault, the oldest. Two framing faults with after=4 both strike at
    // byte 5, but the second spoils byte 6.
    Armed &a = *rx_armed_.front();
    rx_armed_.erase(rx_armed_.begin());
    act(a, &fate);
    return fate;
}

void FaultPlan::strike(Armed &a) {
    if (a.due) {
        return;
    }
    // Set before acting, so the hooks skip this fault if act() sets them off.
    a.due = true;
    const std::string when = seconds(target_.clock().now());
    switch (fault_kind(a.fault.kind).wait) {
    case FaultWait::None: act(a); return;
    case FaultWait::IdleBus:
        if (target_.bus().busy()) {
            // This text is what outcomes() reports if the wait never ends; note() clears it once
            // the fault acts.
            a.held_up = "due at " + when + ", waiting for the bus to go idle";
            waiting_for_idle_bus_.push_back(&a);
        } else {
            act(a);
        }
        return;
    case FaultWait::NextFrame:
        a.held_up = "due at " + when + ", but no byte was typed after that";
        rx_armed_.push_back(&a);
        return;
    }
}

// `frame` may be null except for Framing, Noise and Overrun, which write through it; frame_typed()
// is the caller that passes one. The socket is looked at now rather than when the fault came due,
// since a chip may come or go during a wait.
void FaultPlan::act(Armed &a, FrameFate *frame) {
    const Fault &f = a.fault;
    devices::Eeprom24 *chip = f.chip >= 0 ? target_.chip(f.chip) : nullptr;
    const std::string socket = "socket " + std::to_string(f.chip), name = "chip " + std::to_string(f.chip);
    const std::string when = seconds(target_.clock().now());
    switch (fault_kind(f.kind).site) {
    case FaultSite::Chip:
        // The chip cases below use `chip` unchecked and depend on this test. A fault turned away
        // here stays due but not struck, and is not tried again.
        if (chip == nullptr) {
            a.held_up = socket + " was empty at " + when;
            return;
        }
        break;
    case FaultSite::EmptySocket:
        if (chip != nullptr) {
            a.held_up = socket + " already held a chip at " + when;
            return;
        }
        break;
    case FaultSite::Terminal: break;
    }
    switch (f.kind) {
    case FaultKind::NackData:
        chip->refuse_next_data_byte();
        note(a, name + " will refuse the next data byte written to it");
        break;
    case FaultKind::NeverReady:
        chip->never_finish_writes();
        note(a, name + "'s write cycles no longer end");
        break;
    case FaultKind::Remove: {
        // Not from inside the chip's own call: at this instant, once it returns.
        const int s = f.chip;
        target_.clock().schedule_at(target_.clock().now(), [this, s] { target_.remove(s); });
        note(a, name + " pulled out of its socket");
        break;
    }
    case FaultKind::Insert:
        target_.insert(f.chip);
        note(a, "a chip put into " + socket);
        break;
    case FaultKind::SdaLow:
        target_.bus().hold_sda_low(f.bits);
        note(a, name + " holds SDA low until " + std::to_string(f.bits) + " SCL clock(s) free it");
        break;
    case FaultKind::SclLow:
        target_.bus().hold_scl_low(true);
        note(a, name + " holds SCL low for good");
        break;
    case FaultKind::PowerCut:
        if (chip->in_write_cycle()) {
            note(a, "power cut in chip " + std::to_string(f.chip) + "'s write cycle: the board restarts");
            target_.power_cut(f.seed.value_or(seed_));
        } else {
            // Outside a write cycle the cut is only armed; the cycle-start hook set in
            // chip_attached() carries it out halfway through the next one.
            a.held_up = "due at " + when + ", but " + name + " started no write cycle after that";
            power_cut_armed_[static_cast<std::size_t>(f.chip)] = &a;
        }
        break;
    case FaultKind::Break:
        target_.receive_break();
        note(a, "the terminal sent a break");
        break;
    // FaultWait::NextFrame: the frame's fate.
    case FaultKind::Framing:
        frame->error = FrameError::Framing;
        note(a, "framing error on " + typed_byte());
        break;
    case FaultKind::Noise:
        frame->error = FrameError::Noise;
        note(a, "noise flag on " + typed_byte());
        break;
    case FaultKind::Overrun:
        frame->copies = f.count;
        note(a, typed_byte() + " arrives " + std::to_string(f.count) + " times back to back");
        break;
    }
}

std::string FaultPlan::typed_byte() const { return "typed byte " + std::to_string(typed_); }

void FaultPlan::note(Armed &a, std::string what) {
    a.struck = true;
    a.held_up.clear();
    log_.push_back({target_.clock().now(), a.index, std::move(what)});
}

std::string FaultPlan::why_not(const Armed &a) const {
    if (a.due) {
        return a.held_up;
    }
    const Fault &f = a.fault;
    if (f.at) {
        return "the run ended first, at " + seconds(target_.clock().now());
    }
    if (on_terminal(f.kind)) {
        return "only " + std::to_string(typed_) + " byte(s) were typed";
    }
    const auto s = static_cast<std::size_t>(f.chip);
    // Tested before the count, so that a socket never filled is reported as such and not as one
    // that saw 0 transfers.
    if (!ever_held_[s]) {
        return "socket " + std::to_string(f.chip) + " held no chip";
    }
    return "only " + std::to_string(transfers_[s]) + " transfer(s) reached the chip in socket " +
           std::to_string(f.chip);
}

std::vector<FaultOutcome> FaultPlan::outcomes() const {
    std::vector<FaultOutcome> out;
    for (const auto &a : faults_) {
        out.push_back({a->fault, std::nullopt, a->struck ? std::string() : why_not(*a)});
    }
    for (const FaultNote &n : log_) {
        // n.fault is the index given in add(), and `out` was filled in that same order, so it
        // picks the right entry.
        out[n.fault].struck = n.time;
        out[n.fault].what = n.what;
    }
    return out;
}

} // namespace tolvenor::mcu
