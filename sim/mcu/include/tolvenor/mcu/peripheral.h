// What every peripheral model of the simulated STM32F446 sees of the rest of
// the chip, and what the chip sees of a model. Models follow RM0390, not the
// firmware: one reset() with the documented reset values, one update_irq()
// that derives the interrupt line from the state, and every access the
// hardware would not honour reported.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tolvenor/devices/event_queue.h"
#include "tolvenor/devices/signal.h"

namespace tolvenor::mcu {

using devices::EventQueue;
using devices::Nanos;

enum class ReportKind : std::uint8_t {
    NotHonoured, // the firmware did something the hardware would not honour
    NotModelled, // the hardware would do something this model does not do yet
    // The chip copes, but outside its documented operating conditions: a
    // careful design would not rely on it. Shown, never a failure.
    OutsideConditions,
};

constexpr std::string_view to_string(ReportKind kind) {
    switch (kind) {
    case ReportKind::NotHonoured: return "NotHonoured";
    case ReportKind::NotModelled: return "NotModelled";
    case ReportKind::OutsideConditions: return "OutsideConditions";
    }
    return "?";
}

class Reporter {
public:
    virtual ~Reporter() = default;
    virtual void report(ReportKind kind, std::string text) = 0;
};

// Peripheral clock gates (RCC_AHB1ENR, RCC_APB1ENR, RCC_APB2ENR bits).
enum class ClockGate : std::uint8_t {
    GPIOA,
    GPIOB,
    GPIOC,
    GPIOD,
    GPIOE,
    GPIOF,
    GPIOG,
    GPIOH,
    USART2,
    I2C1,
    TIM2,
    PWR,
    SYSCFG
};

// The clock tree as the RCC model has it programmed at this instant.
class ClockTree {
public:
    virtual ~ClockTree() = default;
    virtual std::uint64_t sysclk_hz() const = 0;
    virtual std::uint64_t hclk_hz() const = 0;
    virtual std::uint64_t pclk1_hz() const = 0;
    virtual std::uint64_t pclk2_hz() const = 0;
    // APB1 timer clock: PCLK1, or twice PCLK1 when the APB1 divider is not 1.
    virtual std::uint64_t apb1_timer_hz() const = 0;
    virtual bool enabled(ClockGate gate) const = 0;
    // `changed` is called after every change of SYSCLK, HCLK, PCLK1, PCLK2 or
    // a clock gate, at the instant of the change (during the register write
    // or the event that made it), until the subscription ends; subscribers in
    // the order they subscribed. A tree whose clocks never change tells nobody.
    virtual devices::Subscription on_change(std::function<void()> /*changed*/) const { return {}; }
};

// Device interrupt lines of the NVIC (position n = IRQ n).
class IrqLines {
public:
    virtual ~IrqLines() = default;
    // A level-sensitive line: while high, the interrupt is pending again after
    // each exception return (ARMv7-M ARM, B3.4.1).
    virtual void set_level(int irq, bool high) = 0;
};

// Everything a peripheral model is given at construction.
struct Soc {
    EventQueue &events;
    Reporter &reporter;
    const ClockTree &clocks;
    IrqLines &irqs;
};

class Peripheral {
public:
    virtual ~Peripheral() = default;
    virtual std::string_view name() const = 0;
    virtual std::uint32_t base() const = 0;
    virtual std::uint32_t size() const = 0; // bytes of address space decoded
    virtual void reset() = 0;
    // `offset` from base(); `size` 1, 2 or 4 bytes. Side effects as documented.
    virtual std::uint32_t read(std::uint32_t offset, unsigned size) = 0;
    virtual void write(std::uint32_t offset, std::uint32_t value, unsigned size) = 0;
    // The register's current value without side effects (tests, tracing).
    virtual std::uint32_t peek(std::uint32_t offset) const = 0;
    // True when a read of this register has no side effect and its value
    // cannot change before the next scheduled event: lets the machine skip
    // a polling loop to that event.
    virtual bool read_is_stable(std::uint32_t /*offset*/) const { return false; }
};

} // namespace tolvenor::mcu
