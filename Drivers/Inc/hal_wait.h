// Internal to the driver library: bounded waits on the millisecond tick.
#pragma once

#include <cstdint>

#include "stm32f446_regs.h"

// True once more than `limit` ms have passed since `start` (unsigned, so
// correct across the wrap of the tick). A limit of 0 has passed at once;
// HAL_MAX_DELAY never passes.
bool hal_deadline_passed(std::uint32_t start, std::uint32_t limit);

// Waits until the bits of `mask` in `reg` equal `want`; false when the
// deadline passes first.
bool hal_wait_bits(const volatile std::uint32_t &reg, std::uint32_t mask, std::uint32_t want, std::uint32_t start,
                   std::uint32_t limit);

// Typed forms: a field (or lane) of register R reaching the given value.
template <class R, class F>
    requires regs::FieldOf<F, R>
bool hal_wait(const R &reg, F field, std::uint32_t start, std::uint32_t limit) {
    return hal_wait_bits(reg.raw, field.m(), field.v(), start, limit);
}
