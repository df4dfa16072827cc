// External interrupt/event controller (RM0390, section 10.2): edge detection
// on lines 0..15 from the GPIO pins SYSCFG routes to them, software triggers,
// pending flags and the NVIC lines they raise.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tolvenor/devices/signal.h"
#include "tolvenor/mcu/banked_peripheral.h"
#include "tolvenor/mcu/register_info.h"

namespace tolvenor::mcu {

class GpioPort;
class Syscfg;

class Exti final : public BankedPeripheral {
public:
    static constexpr std::uint32_t kBase = 0x40013C00;
    static constexpr int kLines = 23; // 0..15 GPIO, 16 PVD, 17 RTC alarm, 18 OTG FS wake-up, 20 OTG HS wake-up,
                                      // 21 tamper/time stamp, 22 RTC wake-up (19 has no source)

    Exti(Soc &soc, const Syscfg &syscfg);
    ~Exti() override;

    // Listens to the port's input levels; an edge counts when SYSCFG routes
    // that pin's line to this port.
    void connect(GpioPort &port);
    // NVIC line of EXTI line n: 6..10 for lines 0..4, 23 for 5..9, 40 for 10..15.
    static int irq_of(int line);

    std::string_view name() const override { return "EXTI"; }
    std::uint32_t base() const override { return kBase; }
    std::uint32_t size() const override { return 0x400; }
    void reset() override;

private:
    void edge(int port, int pin, bool level);
    void update_irq();

    Soc &soc_;
    const Syscfg &syscfg_;
    struct Registers; // typed values and their bank (exti.cpp)
    std::unique_ptr<Registers> regs_;
    std::vector<devices::Subscription> ports_; // the connected ports' input levels
};

} // namespace tolvenor::mcu
