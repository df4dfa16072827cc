// Typed registers for the peripheral models.
//
// A register is a tag type holding its offset, its name and a Layout that puts
// every one of its 32 bits in exactly one class. A value is Value<Tag>, and a
// field is Field<Tag, pos, width>: a field of one register cannot be applied to
// the value of another (it does not compile), and a field may not cover bits
// the layout calls reserved.
//
// Namespace mmio: the simulator's models of memory-mapped registers. The
// firmware's own register map (namespace regs, Drivers/Inc/stm32f446_regs.h)
// is the driver's view of the same chip and shares nothing with it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "tolvenor/mcu/peripheral.h"
#include "tolvenor/mcu/register_info.h"

namespace tolvenor::mcu::mmio {

// What the model does with each bit of a register.
struct Layout {
    std::uint32_t reset = 0;
    std::uint32_t modelled = 0;   // read/write, stored, and the model implements the effect
    std::uint32_t unmodelled = 0; // read/write, stored and read back; a change is reported NotModelled
    std::uint32_t status = 0;     // read-only, driven by the hardware; writes are ignored silently,
                                  // because a read-modify-write may legitimately write back a stale copy
    std::uint32_t fixed = 0;      // read-only and constant; a write that differs is reported NotHonoured
    std::uint32_t w1c = 0;        // flags the hardware sets and software clears by writing 1 (rc_w1);
                                  // the model applies the clearing itself
    std::uint32_t action = 0;     // write-only triggers (clear, set/reset, key): act on write, read as 0

    // Everything else is reserved: it must be written with its reset value.
    constexpr std::uint32_t reserved() const { return ~(modelled | unmodelled | status | fixed | w1c | action); }
    constexpr std::uint32_t read_only() const { return status | fixed; }
    constexpr bool consistent() const {
        const std::uint32_t classes[] = {modelled, unmodelled, status, fixed, w1c, action};
        std::uint32_t seen = 0;
        for (auto c : classes) {
            if ((seen & c) != 0) {
                return false;
            }
            seen |= c;
        }
        return (reset & action) == 0; // write-only bits always read 0
    }
};

// Declares a register tag: TOLVENOR_REGISTER(CR, 0x00, Layout{...});
#define TOLVENOR_REGISTER(Tag, Offset, ...)                                                                            \
    struct Tag {                                                                                                       \
        static constexpr std::uint32_t offset = Offset;                                                                \
        static constexpr std::string_view name = #Tag;                                                                 \
        static constexpr ::tolvenor::mcu::mmio::Layout layout = __VA_ARGS__;                                           \
        static_assert(layout.consistent(), #Tag ": a bit is in two classes, or a write-only bit resets to 1");         \
    }

// The value of one register, typed by its tag.
template <typename Reg>
struct Value {
    std::uint32_t raw = Reg::layout.reset;
};

template <typename Reg, unsigned Pos, unsigned Width = 1>
struct Field {
    static_assert(Width >= 1 && Pos + Width <= 32);
    static constexpr std::uint32_t mask = (Width == 32 ? ~0u : ((1u << Width) - 1u)) << Pos;

    static constexpr std::uint32_t get(Value<Reg> v) {
        static_assert((mask & Reg::layout.reserved()) == 0, "field covers reserved bits");
        return (v.raw & mask) >> Pos;
    }
    static constexpr void set(Value<Reg> &v, std::uint32_t x) {
        static_assert((mask & Reg::layout.reserved()) == 0, "field covers reserved bits");
        v.raw = (v.raw & ~mask) | ((x << Pos) & mask);
    }
    // Field of bit `index` of a one-bit-per-item field array (pins, lines).
    static constexpr bool bit(Value<Reg> v, unsigned index) { return ((get(v) >> index) & 1u) != 0; }
};

// "0x0000ABCD": how reports print register bits.
inline std::string hex32(std::uint32_t v) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
    return text;
}

inline std::string where(std::string_view peripheral, std::string_view reg) {
    return std::string(peripheral) + "." + std::string(reg);
}

template <typename Reg>
constexpr RegisterInfo info() {
    return {Reg::name, Reg::offset, Reg::layout.reset, Reg::layout.read_only(), ~Reg::layout.reserved()};
}

// Sub-word bus accesses: the byte lanes of `offset & 3`.
constexpr std::uint32_t size_mask(unsigned size) { return size >= 4 ? ~0u : ((1u << (8 * size)) - 1u); }
constexpr std::uint32_t lane_shift(std::uint32_t offset) { return 8 * (offset & 3u); }
// The part of a 32-bit register a read of `size` bytes at `offset` returns.
constexpr std::uint32_t extract(std::uint32_t word, std::uint32_t offset, unsigned size) {
    return (word >> lane_shift(offset)) & size_mask(size);
}
// The 32-bit register after a write of `size` bytes at `offset` over `old`.
constexpr std::uint32_t merge(std::uint32_t old, std::uint32_t offset, std::uint32_t value, unsigned size) {
    const std::uint32_t m = size_mask(size) << lane_shift(offset);
    return (old & ~m) | ((value << lane_shift(offset)) & m);
}

// Applies a bus write to a register: stored bits take the written value,
// read-only and reserved bits keep theirs. Reports what the hardware would not
// honour (reserved bits not at their reset value, a constant read-only bit
// written differently) and changes whose effect is not modelled.
template <typename Reg>
Value<Reg> apply_write(Value<Reg> old, std::uint32_t written, Reporter &reporter, std::string_view peripheral) {
    constexpr Layout l = Reg::layout;
    const std::uint32_t bad_reserved = (written ^ l.reset) & l.reserved();
    if (bad_reserved != 0) {
        reporter.report(ReportKind::NotHonoured, where(peripheral, Reg::name) + ": reserved bits " +
                                                     hex32(bad_reserved) +
                                                     " written with other than their reset value");
    }
    const std::uint32_t bad_fixed = (written ^ old.raw) & l.fixed;
    if (bad_fixed != 0) {
        reporter.report(ReportKind::NotHonoured,
                        where(peripheral, Reg::name) + ": read-only bits " + hex32(bad_fixed) + " written");
    }
    const std::uint32_t stored = l.modelled | l.unmodelled;
    const std::uint32_t unmodelled_change = (written ^ old.raw) & l.unmodelled;
    if (unmodelled_change != 0) {
        reporter.report(ReportKind::NotModelled, where(peripheral, Reg::name) + ": bits " + hex32(unmodelled_change) +
                                                     " changed; their effect is not modelled");
    }
    return Value<Reg>{(old.raw & ~stored) | (written & stored)};
}

} // namespace tolvenor::mcu::mmio
