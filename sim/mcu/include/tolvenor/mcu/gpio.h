// GPIO port model (RM0390, section 7): MODER, OTYPER, OSPEEDR, PUPDR, IDR, ODR,
// BSRR, LCKR, AFRL, AFRH. The board wires pins through the public interface
// below: the I2C1 model asks how PB8/PB9 are configured, the LED watcher
// listens to PA5, the button drives PC13.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tolvenor/devices/signal.h"
#include "tolvenor/mcu/banked_peripheral.h"
#include "tolvenor/mcu/register_info.h"

namespace tolvenor::mcu {

enum class PinMode : std::uint8_t { Input = 0, Output = 1, Alternate = 2, Analog = 3 };
enum class PinPull : std::uint8_t { None = 0, Up = 1, Down = 2 };

struct PinConfig {
    PinMode mode = PinMode::Input;
    bool open_drain = false;
    std::uint8_t speed = 0; // OSPEEDR value 0..3
    PinPull pull = PinPull::None;
    std::uint8_t alternate = 0; // AF number 0..15
};

class GpioPort final : public BankedPeripheral {
public:
    // `port` is 'A'..'H'; the base address follows from it (0x40020000 + 0x400 * index).
    GpioPort(Soc &soc, char port);
    ~GpioPort() override;

    PinConfig pin_config(int pin) const;
    // Level the port drives on the pin from ODR, when the pin is a push-pull
    // or open-drain output (open-drain: only low is driven).
    bool output_latch(int pin) const;
    // External level on the pin, seen in IDR (board signals: button, bus lines).
    void drive_input(int pin, bool level);
    // The level IDR shows for the pin now.
    bool input_level(int pin) const;
    // Called with (pin, level) whenever a pin's output latch (ODR bit) changes.
    // Each listener is called in the order they subscribed, until its
    // subscription ends (devices/signal.h); so are those below.
    devices::Subscription on_output_change(std::function<void(int pin, bool level)> cb);
    // Called with (pin, level) whenever a pin's input level (its IDR bit) changes,
    // whatever the cause: an external drive, the pin's own output, a mode or pull change.
    devices::Subscription on_input_change(std::function<void(int pin, bool level)> cb);
    // Called after each write that may change a pin's configuration (mode,
    // output type, speed, pull, alternate function) and after reset.
    devices::Subscription on_config_change(std::function<void()> cb);

    char port() const { return port_; }

    // Peripheral
    std::string_view name() const override { return name_; }
    std::uint32_t base() const override;
    std::uint32_t size() const override { return 0x400; }
    void reset() override;

private:
    struct Registers; // typed values and their bank (gpio.cpp)

    bool level_of(int pin) const;
    void settle();                   // recomputes IDR and tells the listeners what changed
    void set_odr(std::uint32_t odr); // then settles and tells the output listeners

    Soc &soc_;
    char port_;
    std::string name_;
    std::unique_ptr<Registers> regs_;
    std::uint32_t idr_ = 0;
    std::array<std::optional<bool>, 16> external_{};
    devices::Signal<int, bool> output_changed_;
    devices::Signal<int, bool> input_changed_;
    devices::Signal<> configured_;
    void configured(); // settles, then tells the configuration listeners
};

} // namespace tolvenor::mcu
