// System control block of the Cortex-M4 (ARMv7-M ARM B3.2, PM0214 4.4):
// CPUID, ICSR, VTOR, AIRCR, SCR, CCR, SHPR1-3, SHCSR, CFSR, HFSR, MMFAR,
// BFAR, CPACR (offsets from 0xE000ED00), and the floating-point context
// registers FPCCR, FPCAR, FPDSCR (0xE000EF34..).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "tolvenor/mcu/banked_peripheral.h"
#include "tolvenor/mcu/nvic.h"
#include "tolvenor/mcu/register_info.h"

namespace tolvenor::mcu {

// Why the processor entered HardFault (recorded into CFSR/HFSR/BFAR).
enum class FaultCause : std::uint8_t { BusRead, BusWrite, Fetch, Undefined, InvalidState, NoCoprocessor };

class Scb final : public BankedPeripheral {
public:
    // `vectactive` gives the exception number the processor runs (IPSR).
    Scb(Reporter &reporter, Nvic &nvic, std::function<std::uint32_t()> vectactive);
    ~Scb() override;

    // Offsets from 0xE000ED00 (0x00..0x8F) and 0xE000EF34..0xE000EF3F as 0x234..;
    // the SCS passes only those two ranges here.
    std::string_view name() const override { return "SCB"; }
    std::uint32_t base() const override { return 0xE000ED00; }
    std::uint32_t size() const override { return 0x240; }

    std::uint32_t vtor() const;
    std::uint32_t cpacr() const;
    // CP10 and CP11 grant access: floating-point instructions may run.
    bool fp_access() const;
    std::uint32_t ccr() const;
    void record_fault(FaultCause cause, std::uint32_t address);

private:
    Nvic &nvic_;
    std::function<std::uint32_t()> vectactive_;
    struct Registers; // typed values and their bank (scb.cpp)
    std::unique_ptr<Registers> regs_;
};

} // namespace tolvenor::mcu
