// General-purpose timer model (RM0390, section 18), as a time base: the
// up-counter with its prescaler, the preloaded PSC and ARR and their shadow
// registers, update events from overflow and from UG, UDIS/URS/OPM/ARPE, and
// the update interrupt. The counter is not stepped: CNT is computed from
// virtual time, and each overflow is one event on the queue at its exact
// instant. Capture/compare, slave modes, down and centre-aligned counting,
// trigger output and DMA are not modelled (enabling them is reported).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "tolvenor/mcu/banked_peripheral.h"
#include "tolvenor/mcu/register_info.h"

namespace tolvenor::mcu {

class GeneralTimer final : public BankedPeripheral {
public:
    struct Config {
        std::string name;   // "TIM2"
        std::uint32_t base; // 0x4000'0000
        int irq;            // 28
        ClockGate gate;     // ClockGate::TIM2
    };
    // The register layout is that of the 32-bit timers (TIM2, TIM5).
    static Config tim2() { return {"TIM2", 0x4000'0000, 28, ClockGate::TIM2}; }

    GeneralTimer(Soc &soc, Config config);
    ~GeneralTimer() override;

    // The clock tree calls this after the APB1 timer clock or the timer's
    // clock gate changed: the count so far is settled at the old rate and the
    // next overflow is rescheduled at the new one.
    void clocks_changed();

    // Instant of the next overflow, if the counter is running (tests, tracing).
    std::optional<Nanos> next_overflow() const;

    // Peripheral
    std::string_view name() const override { return config_.name; }
    std::uint32_t base() const override { return config_.base; }
    std::uint32_t size() const override { return 0x400; }
    void reset() override;
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

private:
    struct Count {
        std::uint32_t cnt;
        std::uint32_t prescaler; // prescaler counter, 0..PSC
    };

    Soc &soc_;
    Config config_;
    struct Registers;                 // typed values and their bank (general_timer.cpp)
    std::unique_ptr<Registers> regs_; // as software sees them; PSC and ARR hold the preload values
    std::uint32_t psc_active_ = 0;    // shadow registers, loaded at update events
    std::uint32_t arr_active_ = 0;
    Count count_{0, 0};

    // While counting: timer-clock edge k (k >= 1) falls at origin_ + ceil(k / rate_);
    // count_ holds the state right after edge state_tick_.
    bool counting_ = false;
    Nanos origin_ = 0;
    std::uint64_t rate_hz_ = 0;
    std::uint64_t state_tick_ = 0;
    std::optional<EventQueue::Id> overflow_event_;

    bool clocked() const;
    void report(ReportKind kind, const std::string &what);
    std::uint64_t tick_at(Nanos t) const;
    Nanos time_of_tick(std::uint64_t k) const;
    Count projected() const;
    void sync();
    void overflow_at(std::uint64_t tick);
    void update_event(bool by_ug);
    void settle_mode();
    void reschedule();
    void write_egr(std::uint32_t value);
    void update_irq();
    devices::Subscription clocks_watch_; // clocks_changed() on every change of the tree
};

} // namespace tolvenor::mcu
