// A peripheral model whose registers are declared in a register bank
// (src/register_bank.h): the bank answers the bus for it, so the model writes
// no read, write, peek, read_is_stable or registers of its own. A model with
// state besides its registers overrides reset() and calls this reset() first;
// a model that must bring its state up to date before an access (a counter
// computed from time) overrides read() or write() and calls these.
#pragma once

#include <cstdint>
#include <span>

#include "tolvenor/mcu/peripheral.h"
#include "tolvenor/mcu/register_info.h"

namespace tolvenor::mcu {

namespace mmio {
class RegisterBank;
}

class BankedPeripheral : public Peripheral {
public:
    // The registers as declared, in offset order (tests, tracing, the SVD check).
    std::span<const RegisterInfo> registers() const;
    // Every stored register back to its reset value.
    void reset() override;
    // Through the bank: its checks of offset, clock gate and access size, then the register's hooks.
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
    std::uint32_t peek(std::uint32_t offset) const override;
    bool read_is_stable(std::uint32_t offset) const override;

protected:
    // The model's bank, once it is built (in the model's constructor, before
    // the first access or reset).
    void use_bank(mmio::RegisterBank &bank) { bank_ = &bank; }

private:
    mmio::RegisterBank *bank_ = nullptr;
};

} // namespace tolvenor::mcu
