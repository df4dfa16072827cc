// A register as a peripheral model publishes it: name, offset from the
// peripheral's base, reset value and the bits software cannot change. Used to
// cross-check the models against the chip's register description.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolvenor::mcu {

struct RegisterInfo {
    std::string_view name;
    std::uint32_t offset;
    std::uint32_t reset;
    std::uint32_t read_only; // bits software cannot change
    std::uint32_t defined;   // bits that are not reserved
};

} // namespace tolvenor::mcu
