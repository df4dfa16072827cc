// Reset and clock control (RM0390, section 6): the oscillators (HSI, HSE), the
// main PLL, the system clock switch, the bus prescalers and the peripheral
// clock gates. It is the chip's ClockTree: every other model asks it for its
// bus clock and its gate.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tolvenor/mcu/banked_peripheral.h"
#include "tolvenor/mcu/register_info.h"

namespace tolvenor::mcu {

// What the board connects to OSC_IN/OSC_OUT.
enum class HseSource : std::uint8_t {
    ExternalClock, // a square wave on OSC_IN (the Nucleo-F446RE: 8 MHz from the ST-LINK's MCO)
    Crystal,       // a crystal or resonator across OSC_IN and OSC_OUT
    None,          // nothing: the HSE never becomes ready
};

class Rcc final : public BankedPeripheral, public ClockTree {
public:
    static constexpr std::uint32_t kBase = 0x40023800;
    static constexpr std::uint64_t kHsiHz = 16'000'000;
    static constexpr std::uint64_t kHseHz = 8'000'000; // the 8 MHz clock the Nucleo's ST-LINK feeds to OSC_IN
    // Time from HSEON to HSERDY. A crystal or external clock is ready within a
    // few milliseconds (datasheet: 2 ms typical); the start-up code allows 100 ms.
    static constexpr Nanos kHseStartup = 2'000'000;
    // Time from PLLON (source ready) to PLLRDY (datasheet: lock time 75-200 us).
    static constexpr Nanos kPllLock = 100'000;

    Rcc(EventQueue &events, Reporter &reporter);
    ~Rcc() override;

    // What drives OSC_IN; decides, with HSEBYP, whether the HSE starts.
    void set_hse_source(HseSource source);

    bool hsi_ready() const;
    bool hse_ready() const;
    bool pll_ready() const;
    bool pll_on() const; // PLLON: switched on, locked or not

    // ClockTree
    std::uint64_t sysclk_hz() const override;
    std::uint64_t hclk_hz() const override;
    std::uint64_t pclk1_hz() const override;
    std::uint64_t pclk2_hz() const override;
    std::uint64_t apb1_timer_hz() const override;
    bool enabled(ClockGate gate) const override;
    devices::Subscription on_change(std::function<void()> changed) const override;

    // Peripheral
    std::string_view name() const override { return "RCC"; }
    std::uint32_t base() const override { return kBase; }
    std::uint32_t size() const override { return 0x400; }
    void reset() override;

private:
    struct Registers; // typed values and their bank (rcc_registers.h)

    void write_cr(std::uint32_t value);
    void write_pllcfgr(std::uint32_t value);
    void write_cfgr(std::uint32_t value);
    void start_hse();
    void hse_started();
    void pll_lock_due();
    void start_pll();
    void stop_pll();
    void try_switch();
    std::optional<std::string> pll_problem() const;
    std::uint64_t pll_vco_hz() const;
    bool source_ready(std::uint32_t sw) const;
    void clocks_changed();
    void tell_listeners();
    void cancel(std::optional<EventQueue::Id> &event);

    EventQueue &events_;
    Reporter &reporter_;
    std::unique_ptr<Registers> regs_;
    HseSource hse_source_ = HseSource::ExternalClock;
    std::optional<EventQueue::Id> hse_event_;
    std::optional<EventQueue::Id> pll_event_;
    mutable devices::Signal<> changed_; // subscribing does not change the tree
};

} // namespace tolvenor::mcu
