// System control block of the Cortex-M4 (ARMv7-M ARM B3.2, PM0214 4.4):
// CPUID, ICSR, VTOR, AIRCR, SCR, CCR, SHPR1-3, SHCSR, CFSR, HFSR, MMFAR,
// BFAR, CPACR (offsets from 0xE000ED00), and the floating-point context
// registers FPCCR, FPCAR, FPDSCR (0xE000EF34..).
#pragma once

#include <cstdint>
#include <functional>

#include "tolvenor/mcu/nvic.h"
#include "tolvenor/mcu/peripheral.h"

namespace tolvenor::mcu {

// Why the processor entered HardFault (recorded into CFSR/HFSR/BFAR).
enum class FaultCause : std::uint8_t { BusRead, BusWrite, Fetch, Undefined, InvalidState, NoCoprocessor };

class Scb {
public:
    // `vectactive` gives the exception number the processor runs (IPSR).
    Scb(Reporter &reporter, Nvic &nvic, std::function<std::uint32_t()> vectactive);

    void reset();

    // Offsets from 0xE000ED00 (0x00..0x8F) and 0xE000EF34..0xE000EF3F as 0x234.. .
    std::uint32_t read(std::uint32_t offset);
    void write(std::uint32_t offset, std::uint32_t value);
    std::uint32_t peek(std::uint32_t offset) const;
    bool decodes(std::uint32_t offset) const;

    std::uint32_t vtor() const { return vtor_; }
    std::uint32_t cpacr() const { return cpacr_; }
    std::uint32_t ccr() const { return ccr_; }
    void record_fault(FaultCause cause, std::uint32_t address);
    // AIRCR.SYSRESETREQ written with the key.
    void on_reset_request(std::function<void()> cb) { reset_request_ = std::move(cb); }

private:
    Reporter &reporter_;
    Nvic &nvic_;
    std::function<std::uint32_t()> vectactive_;
    std::function<void()> reset_request_;
    std::uint32_t vtor_ = 0, scr_ = 0, ccr_ = 0, shcsr_ = 0;
    std::uint32_t cfsr_ = 0, hfsr_ = 0, mmfar_ = 0, bfar_ = 0, cpacr_ = 0;
    std::uint32_t fpccr_ = 0, fpcar_ = 0, fpdscr_ = 0;
};

} // namespace tolvenor::mcu
