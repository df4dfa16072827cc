// Flash interface registers (RM0390, section 3.8): wait states, prefetch and
// caches. Programming and erasing the flash are not modelled.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "tolvenor/mcu/banked_peripheral.h"
#include "tolvenor/mcu/register_info.h"

namespace tolvenor::mcu {

class Rcc;

class FlashInterface final : public BankedPeripheral {
public:
    static constexpr std::uint32_t kBase = 0x40023C00;

    // Watches the RCC: after every clock change, HCLK is checked against the
    // wait states programmed in ACR.LATENCY.
    FlashInterface(Soc &soc, Rcc &rcc);
    ~FlashInterface() override;

    unsigned latency() const; // wait states
    // Wait states HCLK needs at 2.7-3.6 V, the Nucleo's 3.3 V supply (RM0390 table 5): one per 30 MHz.
    static unsigned required_latency(std::uint64_t hclk_hz);

    std::string_view name() const override { return "FLASH"; }
    std::uint32_t base() const override { return kBase; }
    std::uint32_t size() const override { return 0x400; }
    void reset() override;

private:
    void clocks_changed() { check_wait_states(); }
    void check_wait_states();

    Soc &soc_;
    Rcc &rcc_;
    struct Registers; // typed values and their bank (flash_interface.cpp)
    std::unique_ptr<Registers> regs_;
    // What the last check saw, so that one misconfiguration is reported once.
    std::uint64_t checked_hclk_ = 0;
    unsigned checked_latency_ = 0;
    devices::Subscription clocks_watch_; // clocks_changed() on every change of the tree
};

} // namespace tolvenor::mcu
