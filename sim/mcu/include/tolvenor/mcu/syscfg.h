// System configuration controller (RM0390, section 8): which port drives each
// external interrupt line (EXTICR1..4), plus memory remap, PMC, the
// compensation cell and FMPI2C settings, kept at their reset values.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "tolvenor/mcu/banked_peripheral.h"
#include "tolvenor/mcu/register_info.h"

namespace tolvenor::mcu {

class Syscfg final : public BankedPeripheral {
public:
    static constexpr std::uint32_t kBase = 0x40013800;

    explicit Syscfg(Soc &soc);
    ~Syscfg() override;

    // Port index (0 = A .. 7 = H) routed to EXTI line 0..15; -1 for other lines.
    int exti_port(int line) const;

    std::string_view name() const override { return "SYSCFG"; }
    std::uint32_t base() const override { return kBase; }
    std::uint32_t size() const override { return 0x400; }

private:
    Soc &soc_;
    struct Registers; // typed values and their bank (syscfg.cpp)
    std::unique_ptr<Registers> regs_;
};

} // namespace tolvenor::mcu
