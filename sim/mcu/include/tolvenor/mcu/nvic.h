// Nested vectored interrupt controller and the exception state of the
// Cortex-M4 (ARMv7-M ARM B1.5, B3.4): pending, active and enabled state of
// every exception, their priorities, and the choice of the next one to take.
// Registers (offsets from 0xE000E100): ISER0-7 0x000, ICER0-7 0x080,
// ISPR0-7 0x100, ICPR0-7 0x180, IABR0-7 0x200, IPR0-59 0x300..0x3EF (the
// Cortex-M4's 240 lines; bits of lines this chip lacks are reserved).
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "tolvenor/mcu/banked_peripheral.h"
#include "tolvenor/mcu/register_info.h"

namespace tolvenor::mcu {

namespace exception {
constexpr int Reset = 1, Nmi = 2, HardFault = 3, MemManage = 4, BusFault = 5, UsageFault = 6;
constexpr int SvCall = 11, DebugMonitor = 12, PendSv = 14, SysTick = 15;
constexpr int FirstIrq = 16;
} // namespace exception

class Nvic final : public IrqLines, public BankedPeripheral {
public:
    static constexpr int kIrqs = 97; // STM32F446 device lines 0..96
    static constexpr int kExceptions = 16 + kIrqs;
    static constexpr std::uint8_t kPriorityMask = 0xF0; // four implemented priority bits

    explicit Nvic(Reporter &reporter);
    ~Nvic() override;

    // ISER/ICER/... all zero, priorities zero, nothing pending or active.
    void reset() override;

    // IrqLines
    void set_level(int irq, bool high) override;

    void pend(int exception);
    void unpend(int exception);
    bool pending(int exception) const { return pending_[exception]; }
    bool active(int exception) const { return active_[exception]; }
    bool irq_enabled(int irq) const { return enabled_[irq]; }

    // -3 (reset), -2 (NMI), -1 (HardFault); else the 8-bit priority field.
    int priority(int exception) const;
    void set_system_priority(int exception, std::uint8_t value); // SHPR byte
    std::uint8_t system_priority_byte(int exception) const { return priority_[exception]; }

    void set_prigroup(unsigned prigroup) {
        prigroup_ = prigroup & 7;
        changed_ = true;
    }
    unsigned prigroup() const { return prigroup_; }
    int group_priority(int exception) const;

    // Priority the processor runs at: the group priority of the most urgent
    // active exception, boosted to 0 by PRIMASK; 256 in thread mode.
    int execution_priority(bool primask) const;
    // The pending exception that would be taken now, if any: lowest priority
    // value, then lowest exception number; it must pre-empt the execution
    // priority (an equal group priority does not pre-empt).
    std::optional<int> next_to_take(bool primask) const;
    // Highest-urgency pending exception regardless of masking (ICSR.VECTPENDING).
    std::optional<int> most_urgent_pending() const;
    int active_count() const { return static_cast<int>(active_.count()); }

    void activate(int exception);   // taken: pending -> active
    void deactivate(int exception); // returned; a line still high pends again

    // Something changed that may make an exception takeable.
    bool take_changed() {
        bool c = changed_;
        changed_ = false;
        return c;
    }

    // NVIC register block, offsets from 0xE000E100 (reached through the SCS).
    std::string_view name() const override { return "NVIC"; }
    std::uint32_t base() const override { return 0xE000E100; }
    std::uint32_t size() const override { return 0xC00; }

private:
    struct Registers; // the bank (nvic.cpp)
    std::unique_ptr<Registers> regs_;
    std::bitset<kExceptions> pending_, active_;
    std::bitset<kIrqs> enabled_, level_;
    std::array<std::uint8_t, kExceptions> priority_{};
    unsigned prigroup_ = 0;
    bool changed_ = false;
    bool enabled(int exception) const;
};

} // namespace tolvenor::mcu
