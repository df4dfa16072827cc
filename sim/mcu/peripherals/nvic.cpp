/*
 * Keeps the pending, active, enabled and priority state of the exceptions and decides which one,
 * if any, may preempt the code now running. Requests arrive from peripheral lines through
 * set_level, from calls to pend, or from register writes, which work directly on the same state.
 * next_to_take changes nothing: activate records the entry and deactivate the return, and an
 * exception left active goes on blocking its own and less urgent group priorities. Pending, active
 * and priority are indexed by exception number, enabled and level by line number, which is lower
 * by FirstIrq.
 */
#include "tolvenor/mcu/nvic.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "peripherals/nvic_registers.h"
#include "registers/register_bank.h"

namespace tolvenor::mcu {

using nvic::Array;

struct Nvic::Registers {
    Registers(Nvic &n, Reporter &reporter) : nvic(n), bank("NVIC", reporter, mmio::Sizes::Word) {
        add_array<Array::ISER>(std::make_index_sequence<count(Array::ISER)>{});
        add_array<Array::ICER>(std::make_index_sequence<count(Array::ICER)>{});
        add_array<Array::ISPR>(std::make_index_sequence<count(Array::ISPR)>{});
        add_array<Array::ICPR>(std::make_index_sequence<count(Array::ICPR)>{});
        add_array<Array::IABR>(std::make_index_sequence<count(Array::IABR)>{});
        add_array<Array::IPR>(std::make_index_sequence<count(Array::IPR)>{});
    }

    template <Array A, std::size_t... N>
    void add_array(std::index_sequence<N...>) {
        (add<A, static_cast<unsigned>(N)>(), ...);
    }

    template <Array A, unsigned N>
    void add() {
        using R = nvic::Reg<A, N>;
        // The write is applied to zero, not to the current state, so in the set and clear arrays
        // the word passed on marks just the lines written as 1.
        auto d =
            bank.add<R>().value([this] { return mmio::Value<R>{word(A, N)}; }).write([this](mmio::Value<R> written) {
                // Only the bits of existing lines are taken; the layout reports the others.
                take(A, N, mmio::apply_write(mmio::Value<R>{0}, written.raw, bank.reporter(), bank.peripheral()).raw);
            });
        // ARMv7-M ARM B3.4.3: the priority bytes are byte-accessible, the bit arrays word-accessed.
        if constexpr (A == Array::IPR) {
            d.sizes(mmio::Sizes::Any);
        }
    }

    // Built from the live state at each read, so a set register and its clear twin return the same
    // word. Lines from kIrqs up read as 0.
    std::uint32_t word(Array a, unsigned n) const {
        std::uint32_t v = 0;
        if (a == Array::IPR) {
            for (unsigned k = 0; k < 4; ++k) {
                if (const int line = static_cast<int>(4 * n + k); line < kIrqs) {
                    v |= std::uint32_t{nvic.priority_[exception::FirstIrq + line]} << (8 * k);
                }
            }
            return v;
        }
        for (int b = 0; b < 32; ++b) {
            const int line = 32 * static_cast<int>(n) + b;
            if (line >= kIrqs) {
                break;
            }
            const bool on = a == Array::IABR                       ? nvic.active_[exception::FirstIrq + line]
                            : a == Array::ISER || a == Array::ICER ? nvic.enabled_[line]
                                                                   : nvic.pending_[exception::FirstIrq + line];
            if (on) {
                v |= 1u << b;
            }
        }
        return v;
    }

    // `bits`: the written word, reduced to the bits of existing lines.
    void take(Array a, unsigned n, std::uint32_t bits) {
        // Unlike the bit arrays, a zero here is a value: each existing line of the word takes its
        // byte, and 0 is the most urgent configurable priority.
        if (a == Array::IPR) {
            for (unsigned k = 0; k < 4; ++k) {
                if (const int line = static_cast<int>(4 * n + k); line < kIrqs) {
                    nvic.priority_[exception::FirstIrq + line] = static_cast<std::uint8_t>(bits >> (8 * k));
                }
            }
            nvic.changed_ = true;
            return;
        }
        if (a == Array::IABR) {
            return;
        }
        for (int b = 0; b < 32; ++b) {
            const int line = 32 * static_cast<int>(n) + b;
            if (line >= kIrqs) {
                break;
            }
            if (!(bits & (1u << b))) {
                continue;
            }
            const int e = exception::FirstIrq + line;
            switch (a) {
            case Array::ISER: nvic.enabled_[line] = true; break;
            case Array::ICER: nvic.enabled_[line] = false; break;
            case Array::ISPR: nvic.pending_[e] = true; break;
            case Array::ICPR:
                // A line still high pends again at once.
                nvic.pending_[e] = nvic.level_[line] && !nvic.active_[e];
                break;
            default: break;
            }
        }
        nvic.changed_ = true;
    }

    Nvic &nvic;
    mmio::RegisterBank bank;
};

Nvic::Nvic(Reporter &reporter) : regs_(std::make_unique<Registers>(*this, reporter)) {
    use_bank(regs_->bank);
    reset();
}

// Defined where Registers is complete, as destroying it through its unique_ptr requires.
Nvic::~Nvic() = default;

// Levels are forgotten too, so a source still high counts as rising, and pends, at its next
// set_level.
void Nvic::reset() {
    pending_.reset();
    active_.reset();
    enabled_.reset();
    level_.reset();
    priority_.fill(0);
    prigroup_ = 0;
    changed_ = true;
}

// A falling line leaves its request pending until it is taken or cleared.
void Nvic::set_level(int irq, bool high) {
    if (irq < 0 || irq >= kIrqs) {
        return;
    }
    const bool was = level_[irq];
    level_[irq] = high;
    // Level-sensitive: a high line pends the interrupt unless it is being
    // served; the return from its handler re-pends it while still high.
    if (high && !was && !active_[exception::FirstIrq + irq]) {
        pend(exception::FirstIrq + irq);
    }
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
    if (exception >= exception::FirstIrq) {
        return enabled_[exception - exception::FirstIrq];
    }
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

int Nvic::group_priority(int exception) const {
    const int p = priority(exception);
    if (p < 0) {
        return p;
    }
    // PRIGROUP n: bits [7:n+1] are the group priority (B1.5.4).
    const unsigned shift = prigroup_ + 1;
    // With prigroup_ 4 the shift is 5, so 0x70 and 0x60 both give 0x60 and neither preempts the
    // other. A shift of 8 leaves no group bits.
    return shift >= 8 ? 0 : (p >> shift) << shift;
}

int Nvic::execution_priority(bool primask) const {
    // 256 is below any 8-bit priority, so with nothing active even 0xF0 can be taken.
    int prio = 256;
    for (int e = 1; e < kExceptions; ++e) {
        if (active_[e]) {
            prio = std::min(prio, group_priority(e));
        }
    }
    // At 0, just the fixed negative priorities can still preempt.
    if (primask) {
        prio = std::min(prio, 0);
    }
    return prio;
}

std::optional<int> Nvic::most_urgent_pending() const {
    std::optional<int> best;
    for (int e = 1; e < kExceptions; ++e) {
        if (!pending_[e] || !enabled(e)) {
            continue;
        }
        // Compares full priorities, subpriority included; the strict test leaves ties to the
        // lowest exception number.
        if (!best || priority(e) < priority(*best)) {
            best = e;
        }
    }
    return best;
}

std::optional<int> Nvic::next_to_take(bool primask) const {
    if (pending_.none()) {
        return std::nullopt;
    }
    const auto best = most_urgent_pending();
    if (!best) {
        return std::nullopt;
    }
    // Testing the best candidate is enough: dropping subpriority bits keeps the order, so no other
    // could pass. An equal group priority waits.
    if (group_priority(*best) < execution_priority(primask)) {
        return best;
    }
    return std::nullopt;
}

void Nvic::activate(int exception) {
    pending_[exception] = false;
    active_[exception] = true;
    changed_ = true;
}

void Nvic::deactivate(int exception) {
    active_[exception] = false;
    // A request pended during the handler stays pending even if the line is now low.
    if (exception >= exception::FirstIrq && level_[exception - exception::FirstIrq]) {
        pending_[exception] = true;
    }
    changed_ = true;
}

} // namespace tolvenor::mcu
