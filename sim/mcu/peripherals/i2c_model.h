// What the two halves of the I2C model share: the register file and its bank.
// i2c.cpp declares the registers and takes the bus accesses with their
// clearing sequences; i2c_master.cpp runs the conditions and bytes on the wire.
#pragma once

#include <optional>
#include <string>

#include "peripherals/i2c_registers.h"
#include "registers/register_bank.h"
#include "tolvenor/mcu/i2c.h"

namespace tolvenor::mcu {

struct I2c::Registers {
    // RM0390 24.6: the I2C registers take half-word and word accesses.
    Registers(std::string name, Reporter &reporter) : bank(std::move(name), reporter, mmio::Sizes::HalfWordOrWord) {}

    // Whether the last SR1 read saw `Flag` set: the first half of the
    // SB, ADDR and BTF clearing sequences.
    template <typename Flag>
    bool seen() const {
        return sr1_seen && Flag::get(*sr1_seen);
    }

    i2c::Value<i2c::CR1> cr1;
    i2c::Value<i2c::CR2> cr2;
    i2c::Value<i2c::OAR1> oar1;
    i2c::Value<i2c::OAR2> oar2;
    i2c::Value<i2c::DR> dr;
    i2c::Value<i2c::SR1> sr1;
    i2c::Value<i2c::SR2> sr2; // MSL and TRA; BUSY is derived when read
    i2c::Value<i2c::CCR> ccr;
    i2c::Value<i2c::TRISE> trise;
    i2c::Value<i2c::FLTR> fltr;
    std::optional<i2c::Value<i2c::SR1>> sr1_seen; // SR1 as last read
    mmio::RegisterBank bank;
};

namespace i2c {
constexpr std::uint32_t kErrorFlags = SR1::layout.modelled; // rc_w0
} // namespace i2c

} // namespace tolvenor::mcu
