// A clock tree fixed at the firmware's configuration: SYSCLK 84 MHz, PCLK1
// 42 MHz, APB1 timer clock 84 MHz, every clock gate on unless a test turns
// it off.
#pragma once

#include <cstdint>
#include <set>

#include "tolvenor/mcu/peripheral.h"

namespace tolvenor::test_support {

struct FixedClocks final : mcu::ClockTree {
    std::uint64_t sysclk = 84'000'000;
    std::uint64_t pclk1 = 42'000'000;
    std::uint64_t pclk2 = 42'000'000;
    std::uint64_t apb1_timer = 84'000'000;
    std::set<mcu::ClockGate> off;

    std::uint64_t sysclk_hz() const override { return sysclk; }
    std::uint64_t hclk_hz() const override { return sysclk; }
    std::uint64_t pclk1_hz() const override { return pclk1; }
    std::uint64_t pclk2_hz() const override { return pclk2; }
    std::uint64_t apb1_timer_hz() const override { return apb1_timer; }
    bool enabled(mcu::ClockGate gate) const override { return !off.contains(gate); }
};

} // namespace tolvenor::test_support
