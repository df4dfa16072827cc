// The System Control Space at 0xE000E000 as one decoded block: ICTR, ACTLR,
// SysTick, NVIC, SCB, STIR and the floating-point context registers.
#pragma once

#include "tolvenor/mcu/nvic.h"
#include "tolvenor/mcu/peripheral.h"
#include "tolvenor/mcu/scb.h"
#include "tolvenor/mcu/systick.h"

namespace tolvenor::mcu {

class SystemControlSpace final : public Peripheral {
public:
    SystemControlSpace(Reporter &reporter, Nvic &nvic, Scb &scb, SysTick &systick)
        : reporter_(reporter), nvic_(nvic), scb_(scb), systick_(systick) {}

    std::string_view name() const override { return "SCS"; }
    std::uint32_t base() const override { return 0xE000E000; }
    std::uint32_t size() const override { return 0x1000; }
    void reset() override;
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
    std::uint32_t peek(std::uint32_t offset) const override;
    bool read_is_stable(std::uint32_t offset) const override;

private:
    Reporter &reporter_;
    Nvic &nvic_;
    Scb &scb_;
    SysTick &systick_;
    std::uint32_t actlr_ = 0;
};

} // namespace tolvenor::mcu
