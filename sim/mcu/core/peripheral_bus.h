// The peripheral space and the Private Peripheral Bus as the processor sees
// them: each access goes to the model that decodes its address, with virtual
// time brought up to the accessing instruction before and the budget and
// pending exceptions looked at again after. Owns the attached models, the
// unmapped-access reports and the record of accesses the loop skipper reads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/exception_model.h"
#include "core/virtual_clock.h"
#include "tolvenor/mcu/peripheral.h"

namespace tolvenor::mcu {

// What the loop skipper learns of the register accesses of a pass: whether
// one of them changed, or may have changed, some state (a write, a read with
// a side effect or of a value that may change, an access where no register
// is). Such a pass is never idle, however alike it leaves the registers.
class BusActivity {
public:
    bool side_effect() const { return side_effect_; }
    void clear() { side_effect_ = false; }

private:
    friend class PeripheralBus;
    bool side_effect_ = false;
};

class PeripheralBus {
public:
    static constexpr std::uint32_t kPeripheralBase = 0x40000000, kPeripheralSize = 0x20000000;
    static constexpr std::uint32_t kPpbBase = 0xE0000000, kPpbSize = 0x00100000;

    PeripheralBus(Reporter &reporter, VirtualClock &clock, ExceptionModel &exceptions)
        : reporter_(reporter), clock_(clock), exceptions_(exceptions) {}

    void attach(Peripheral &p);
    const std::vector<Peripheral *> &peripherals() const { return peripherals_; }
    BusActivity &activity() { return activity_; }

    // An access by the instruction at count `ic`.
    std::uint32_t read(std::uint32_t addr, unsigned size, std::uint64_t ic) {
        clock_.advance_events_to(ic);
        const bool no_event_ran = ic < clock_.budget(); // the budget sits at the next event
        std::uint32_t value = 0;
        bool stable = false;
        if (Peripheral *p = find(addr)) {
            const std::uint32_t off = addr - p->base();
            // Asked before the read: a read with a side effect is not stable.
            stable = p->read_is_stable(off);
            if (!stable) {
                activity_.side_effect_ = true;
            }
            value = p->read(off, size);
        } else {
            activity_.side_effect_ = true;
            report_unmapped(addr, "read");
        }
        // A stable read with no event run changed nothing to look at again.
        if (!(stable && no_event_ran)) {
            after_access();
        }
        return value;
    }

    void write(std::uint32_t addr, std::uint32_t value, unsigned size, std::uint64_t ic) {
        clock_.advance_events_to(ic);
        activity_.side_effect_ = true;
        if (Peripheral *p = find(addr)) {
            p->write(addr - p->base(), value, size);
        } else {
            report_unmapped(addr, "write");
        }
        after_access();
    }

    // A register's value without side effects; false where there is none.
    bool peek(std::uint32_t address, unsigned size, std::uint32_t &value) const;

private:
    Peripheral *find(std::uint32_t addr) {
        if (last_hit_ && addr - last_hit_->base() < last_hit_->size()) {
            return last_hit_;
        }
        return find_slow(addr);
    }
    Peripheral *find_slow(std::uint32_t addr);

    void after_access() {
        clock_.refresh_budget();
        if (exceptions_.takeable_after_change()) {
            exceptions_.stop_at_next_block();
        }
    }

    void report_unmapped(std::uint32_t addr, const char *what);

    Reporter &reporter_;
    VirtualClock &clock_;
    ExceptionModel &exceptions_;
    std::vector<Peripheral *> peripherals_; // sorted by base
    Peripheral *last_hit_ = nullptr;
    BusActivity activity_;
};

} // namespace tolvenor::mcu
