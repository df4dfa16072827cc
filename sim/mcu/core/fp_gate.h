// CPACR's CP10/CP11 on an engine that ignores them: Unicorn runs
// floating-point instructions whatever CPACR says, while the core takes a
// UsageFault (NOCP) on the first one it meets with access denied (ARMv7-M
// ARM B1.5.14, B3.2.20). Out of reset access is denied, so the machine looks
// for such instructions in each block it starts until software grants it
// (start-up code does so first thing); afterwards the check costs nothing.
#pragma once

#include <cstdint>
#include <optional>

#include "core/memory.h"
#include "core/thumb.h"
#include "tolvenor/mcu/scb.h"

namespace tolvenor::mcu {

class FpGate {
public:
    FpGate(const Memory &memory, const Scb &scb) : memory_(memory), scb_(scb) {}

    // Reads CPACR again (after a write to the System Control Space, a
    // reset, a debugger's write); true while access is denied.
    bool refresh() { return denied_ = !scb_.fp_access(); }
    bool denied() const { return denied_; }

    // The first floating-point instruction in [addr, addr + size).
    std::optional<std::uint32_t> first_in(std::uint32_t addr, std::uint32_t size) const {
        const std::uint8_t *code = memory_.host_pointer(addr, size);
        if (!code) {
            return std::nullopt;
        }
        const auto off = thumb::first_floating_point({code, size});
        if (!off) {
            return std::nullopt;
        }
        return addr + static_cast<std::uint32_t>(*off);
    }

private:
    const Memory &memory_;
    const Scb &scb_;
    bool denied_ = true;
};

} // namespace tolvenor::mcu
