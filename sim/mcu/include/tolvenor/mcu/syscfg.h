// System configuration controller (RM0390, section 8): which port drives each
// external interrupt line (EXTICR1..4), plus memory remap, PMC, the
// compensation cell and FMPI2C settings, kept at their reset values.
#pragma once

#include <cstdint>
#include <span>

#include "tolvenor/mcu/peripheral.h"
#include "tolvenor/mcu/register_info.h"

namespace tolvenor::mcu {

class Syscfg final : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0x40013800;

    explicit Syscfg(Soc &soc);

    // Port index (0 = A .. 7 = H) routed to EXTI line 0..15; -1 for other lines.
    int exti_port(int line) const;
    static std::span<const RegisterInfo> registers();

    std::string_view name() const override { return "SYSCFG"; }
    std::uint32_t base() const override { return kBase; }
    std::uint32_t size() const override { return 0x400; }
    void reset() override;
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
    std::uint32_t peek(std::uint32_t offset) const override;
    bool read_is_stable(std::uint32_t offset) const override;

private:
    std::uint32_t *slot(std::uint32_t word);

    Soc &soc_;
    std::uint32_t memrmp_ = 0;
    std::uint32_t pmc_ = 0;
    std::uint32_t exticr_[4] = {};
    std::uint32_t cmpcr_ = 0;
    std::uint32_t cfgr_ = 0;
};

} // namespace tolvenor::mcu
