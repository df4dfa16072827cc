// SysTick timer (ARMv7-M ARM B3.3; registers from 0xE000E010): a 24-bit
// down-counter clocked by HCLK (CLKSOURCE 1) or HCLK/8 (CLKSOURCE 0, the
// STM32F4's external reference). Reaching zero sets COUNTFLAG and, with
// TICKINT, pends exception 15; the next clock reloads LOAD.
// The counter is not stepped: its value is computed from the time it was
// last (re)started, and the next zero is a scheduled event.
#pragma once

#include <cstdint>
#include <optional>

#include "tolvenor/mcu/nvic.h"
#include "tolvenor/mcu/peripheral.h"

namespace tolvenor::mcu {

class SysTick {
public:
    SysTick(EventQueue &events, Reporter &reporter, const ClockTree &clocks, Nvic &nvic);

    // CTRL 0 (disabled), LOAD and VAL unknown at reset: modelled as 0.
    void reset();
    // HCLK changed (the RCC switched SYSCLK or the AHB divider): keep the
    // current count and continue at the new rate.
    void clock_changed();

    // Offsets 0x0 CTRL, 0x4 LOAD, 0x8 VAL, 0xC CALIB.
    std::uint32_t read(std::uint32_t offset);
    void write(std::uint32_t offset, std::uint32_t value);
    std::uint32_t peek(std::uint32_t offset) const;
    bool read_is_stable(std::uint32_t offset) const;

    bool enabled() const { return ctrl_ & kEnable; }

private:
    static constexpr std::uint32_t kEnable = 1u << 0, kTickInt = 1u << 1, kClkSource = 1u << 2, kCountFlag = 1u << 16;
    static constexpr std::uint32_t kCtrlWritable = kEnable | kTickInt | kClkSource;
    static constexpr std::uint32_t kReloadMask = 0x00FFFFFF;
    // NOREF 0 (the HCLK/8 reference exists), SKEW 1, TENMS not given.
    static constexpr std::uint32_t kCalib = 0x40000000;

    EventQueue &events_;
    Reporter &reporter_;
    const ClockTree &clocks_;
    Nvic &nvic_;
    std::uint32_t ctrl_ = 0, load_ = 0;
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
};

} // namespace tolvenor::mcu
