// The System Control Space at 0xE000E000 as one decoded block: its own ICTR,
// ACTLR and STIR, and the SysTick, NVIC and SCB blocks (the SCB with the
// floating-point context registers) each passed its accesses with their size.
#pragma once

#include <memory>
#include <span>

#include "tolvenor/mcu/nvic.h"
#include "tolvenor/mcu/peripheral.h"
#include "tolvenor/mcu/register_info.h"
#include "tolvenor/mcu/scb.h"
#include "tolvenor/mcu/systick.h"

namespace tolvenor::mcu {

class SystemControlSpace final : public Peripheral {
public:
    SystemControlSpace(Reporter &reporter, Nvic &nvic, Scb &scb, SysTick &systick);
    ~SystemControlSpace() override;

    std::string_view name() const override { return "SCS"; }
    std::uint32_t base() const override { return 0xE000E000; }
    std::uint32_t size() const override { return 0x1000; }
    void reset() override;
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
    std::uint32_t peek(std::uint32_t offset) const override;
    bool read_is_stable(std::uint32_t offset) const override;
    // ICTR, ACTLR and STIR; the blocks publish their own.
    std::span<const RegisterInfo> registers() const;

private:
    // The block decoding `offset`, with the offset inside it; this block itself otherwise.
    struct Target {
        Peripheral &block;
        std::uint32_t offset;
    };
    Target route(std::uint32_t offset) const;

    Nvic &nvic_;
    Scb &scb_;
    SysTick &systick_;
    struct Registers; // the SCS's own registers and their bank (scs.cpp)
    std::unique_ptr<Registers> regs_;
};

} // namespace tolvenor::mcu
