// SysTick timer (ARMv7-M ARM B3.3; registers from 0xE000E010): a 24-bit
// down-counter clocked by HCLK (CLKSOURCE 1) or HCLK/8 (CLKSOURCE 0, the
// STM32F4's external reference). Reaching zero sets COUNTFLAG and, with
// TICKINT, pends exception 15; the next clock reloads LOAD.
// The counter is not stepped: its value is computed from the time it was
// last (re)started, and the next zero is a scheduled event.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "tolvenor/mcu/banked_peripheral.h"
#include "tolvenor/mcu/nvic.h"
#include "tolvenor/mcu/register_info.h"

namespace tolvenor::mcu {

class SysTick final : public BankedPeripheral {
public:
    SysTick(EventQueue &events, Reporter &reporter, const ClockTree &clocks, Nvic &nvic);
    ~SysTick() override;

    // CTRL 0 (disabled), LOAD and VAL unknown at reset: modelled as 0.
    void reset() override;
    // The clock tree changed: when HCLK (or HCLK/8) changed, the count so far
    // is kept and counting goes on at the new rate from this instant.
    void clocks_changed();

    // Offsets 0x0 CTRL, 0x4 LOAD, 0x8 VAL, 0xC CALIB (reached through the SCS).
    std::string_view name() const override { return "SysTick"; }
    std::uint32_t base() const override { return 0xE000E010; }
    std::uint32_t size() const override { return 0x10; }

    bool enabled() const;

private:
    EventQueue &events_;
    const ClockTree &clocks_;
    Nvic &nvic_;
    struct Registers; // CTRL, LOAD and their bank (systick.cpp)
    std::unique_ptr<Registers> regs_;
    // While running: the counter held `start_value_` at `start_time_`.
    std::uint32_t start_value_ = 0;
    Nanos start_time_ = 0;
    std::uint64_t hz_ = 0;
    std::optional<EventQueue::Id> zero_event_;

    std::uint64_t counter_hz() const;
    std::uint64_t cycles_since_start() const;
    std::uint32_t current_value() const;
    void restart(std::uint32_t value); // counter holds `value` now
    void schedule_zero();
    void on_zero();
    void write_ctrl(std::uint32_t written);
    void clear_counter();
    devices::Subscription clocks_watch_; // clocks_changed() on every change of the tree
};

} // namespace tolvenor::mcu
