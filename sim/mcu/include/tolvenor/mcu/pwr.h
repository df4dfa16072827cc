// Power controller (RM0390, section 5): the regulator's voltage scaling, the
// one setting of PWR the firmware makes before it starts the PLL.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "tolvenor/mcu/banked_peripheral.h"
#include "tolvenor/mcu/register_info.h"

namespace tolvenor::mcu {

class Rcc;

class Pwr final : public BankedPeripheral {
public:
    static constexpr std::uint32_t kBase = 0x40007000;

    // Watches the RCC: VOS is frozen while the PLL runs, VOSRDY follows the PLL,
    // and HCLK is checked against the selected scale's maximum.
    Pwr(Soc &soc, Rcc &rcc);
    ~Pwr() override;

    // Regulator scale in effect: 1..3 (with the PLL off the regulator runs in scale 3).
    int scale() const;

    std::string_view name() const override { return "PWR"; }
    std::uint32_t base() const override { return kBase; }
    std::uint32_t size() const override { return 0x400; }
    void reset() override;

private:
    void clocks_changed() { check_hclk(); }
    void check_hclk();

    Soc &soc_;
    Rcc &rcc_;
    struct Registers; // typed values and their bank (pwr.cpp)
    std::unique_ptr<Registers> regs_;
    std::uint64_t checked_hclk_ = 0;     // HCLK at the last check: one report per clock change
    devices::Subscription clocks_watch_; // clocks_changed() on every change of the tree
};

} // namespace tolvenor::mcu
