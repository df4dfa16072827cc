/*
 * Holds the pending, active, enabled and line-level state and the priorities of the exceptions,
 * and picks the one the core takes next. An interrupt becomes pending through set_level, pend or a
 * register write; next_to_take weighs the best candidate against what is running, and activate and
 * deactivate carry it through its service. Pending, active and priority are indexed by exception
 * number, enabled and level by interrupt line, hence the shifts by FirstIrq. changed_ is raised
 * when the state behind that choice may have changed.
 */
#include "tolvenor/mcu/nvic.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "register_field.h"

namespace tolvenor::mcu {

namespace {
// Register banks of 32 lines each (only lines 0..96 exist: banks 0..3).
constexpr std::uint32_t kIser = 0x000, kIcer = 0x080, kIspr = 0x100, kIcpr = 0x180, kIabr = 0x200;
constexpr std::uint32_t kIpr = 0x300, kIprEnd = kIpr + Nvic::kIrqs;
constexpr std::uint32_t kBanks = (Nvic::kIrqs + 31) / 32;
} // namespace

// Lines count as low afterwards, so the next set_level(irq, true) is seen as a rising edge and
// pends, even if the line was high before the reset.
void Nvic::reset() {
    pending_.reset();
    active_.reset();
    enabled_.reset();
    level_.reset();
    priority_.fill(0);
    prigroup_ = 0;
    changed_ = true;
}

// The level is stored even while the handler runs, because deactivate looks at it. A falling line
// leaves an interrupt that is already pending as it is.
void Nvic::set_level(int irq, bool high) {
    if (irq < 0 || irq >= kIrqs) return;
    const bool was = level_[irq];
    level_[irq] = high;
    // Level-sensitive: a high line pends the interrupt unless it is being
    // served; the return from its handler re-pends it while still high.
    if (high && !was && !active_[exception::FirstIrq + irq]) pend(exception::FirstIrq + irq);
}

void Nvic::pend(int exception) {
    if (!pending_[exception]) {
        pending_[exception] = true;
        changed_ = true;
    }
}

void Nvic::unpend(int exception) {
    pending_[exception] = false;
    changed_ = true;
}

bool Nvic::enabled(int exception) const {
    if (exception >= exception::FirstIrq) return enabled_[exception - exception::FirstIrq];
    return true; // system exceptions the model takes are always enabled
}

int Nvic::priority(int exception) const {
    switch (exception) {
    case exception::Reset: return -3;
    case exception::Nmi: return -2;
    case exception::HardFault: return -1;
    default: return priority_[exception];
    }
}

void Nvic::set_system_priority(int exception, std::uint8_t value) {
    priority_[exception] = value & kPriorityMask;
    changed_ = true;
}

// Drops the sub-priority bits, which order pending exceptions without causing preemption. With
// PRIGROUP 5 the shift is 6 and 0x50 becomes 0x40; with PRIGROUP 7 every configurable priority
// falls into group 0.
int Nvic::group_priority(int exception) const {
    const int p = priority(exception);
    if (p < 0) return p;
    // PRIGROUP n: bits [7:n+1] are the group priority (B1.5.4).
    const unsigned shift = prigroup_ + 1;
    return shift >= 8 ? 0 : (p >> shift) << shift;
}

int Nvic::execution_priority(bool primask) const {
    // 256 is less urgent than any 8-bit priority, so with nothing active even priority 255 can be
    // taken.
    int prio = 256;
    for (int e = 1; e < kExceptions; ++e)
        if (active_[e]) prio = std::min(prio, group_priority(e));
    // At priority 0 only negative priorities, such as NMI and HardFault, still get through; min
    // keeps a running one of these at its own level.
    if (primask) prio = std::min(prio, 0);
    return prio;
}

std::optional<int> Nvic::most_urgent_pending() const {
    std::optional<int> best;
    for (int e = 1; e < kExceptions; ++e) {
        if (!pending_[e] || !enabled(e)) continue;
        // Ranks by full priority, sub-priority included. The strict comparison over ascending
        // numbers leaves a tie to the lowest exception number.
        if (!best || priority(e) < priority(*best)) best = e;
    }
    return best;
}

std::optional<int> Nvic::next_to_take(bool primask) const {
    if (pending_.none()) return std::nullopt;
    const auto best = most_urgent_pending();
    if (!best) return std::nullopt;
    // Strictly lower: an exception of the same group as the running one waits for it to end.
    if (group_priority(*best) < execution_priority(primask)) return best;
    return std::nullopt;
}

void Nvic::activate(int exception) {
    pending_[exception] = false;
    active_[exception] = true;
    changed_ = true;
}

void Nvic::deactivate(int exception) {
    active_[exception] = false;
    if (exception >= exception::FirstIrq && level_[exception - exception::FirstIrq]) pending_[exception] = true;
    changed_ = true;
}

std::uint32_t Nvic::peek(std::uint32_t offset) const {
    auto bank_bits = [&](auto get, std::uint32_t bank) {
        std::uint32_t v = 0;
        for (int b = 0; b < 32; ++b) {
            const int irq = static_cast<int>(bank * 32) + b;
            if (irq < kIrqs && get(irq)) v |= 1u << b;
        }
        return v;
    };
    const std::uint32_t bank = (offset & 0x7F) / 4;
    if (offset < kIcer + 0x80 && bank < kBanks)
        return bank_bits([&](int i) { return enabled_[i]; }, bank);
    if (offset >= kIspr && offset < kIabr && bank < kBanks)
        return bank_bits([&](int i) { return pending_[exception::FirstIrq + i]; }, bank);
    if (offset >= kIabr && offset < kIabr + 0x80 && bank < kBanks)
        return bank_bits([&](int i) { return active_[exception::FirstIrq + i]; }, bank);
    if (offset >= kIpr && offset < kIprEnd) {
        std::uint32_t v = 0;
        for (std::uint32_t k = 0; k < 4; ++k) {
            const std::uint32_t irq = offset - kIpr + k;
            if (irq < kIrqs) v |= std::uint32_t{priority_[exception::FirstIrq + irq]} << (8 * k);
        }
        return v;
    }
    return 0;
}

std::uint32_t Nvic::read(std::uint32_t offset, unsigned size) {
    const std::uint32_t word = peek(offset & ~3u);
    if (size == 4) return word;
    return (word >> (8 * (offset & 3))) & (size == 1 ? 0xFFu : 0xFFFFu);
}

void Nvic::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    if (offset >= kIpr && offset < kIprEnd) {
        for (unsigned k = 0; k < size; ++k) {
            const std::uint32_t irq = offset - kIpr + k;
            if (irq < kIrqs) priority_[exception::FirstIrq + irq] = static_cast<std::uint8_t>(value >> (8 * k)) & kPriorityMask;
        }
        changed_ = true;
        return;
    }
    if (size != 4) {
        reporter_.report(ReportKind::NotHonoured, "NVIC " + reg::hex32(0xE000E100 + offset) + " written with a " +
                                                      std::to_string(size) + "-byte access");
        return;
    }
    const std::uint32_t bank = (offset & 0x7F) / 4;
    if (offset >= kIabr || bank >= kBanks) {
        reporter_.report(ReportKind::NotHonoured, "no writable NVIC register at " + reg::hex32(0xE000E100 + offset));
        return;
    }
    for (int b = 0; b < 32; ++b) {
        if (!(value & (1u << b))) continue;
        const int irq = static_cast<int>(bank * 32) + b;
        if (irq >= kIrqs) continue;
        switch (offset & ~0x7Fu) {
        case kIser: enabled_[irq] = true; break;
        case kIcer: enabled_[irq] = false; break;
        case kIspr: pending_[exception::FirstIrq + irq] = true; break;
        case kIcpr:
            // A line still high pends again at once.
            pending_[exception::FirstIrq + irq] = level_[irq] && !active_[exception::FirstIrq + irq];
            break;
        default: break;
        }
    }
    changed_ = true;
}

} // namespace tolvenor::mcu
