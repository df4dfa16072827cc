// EXTI registers (RM0390, section 10). Shared by the model and its tests.
#pragma once

#include <cstdint>

#include "registers/register_field.h"

namespace tolvenor::mcu::exti {

using mmio::Layout;

constexpr std::uint32_t kAllLines = 0x007FFFFF; // line 19 has a register bit but no source on this chip
constexpr std::uint32_t kGpioLines = 0x0000FFFF;

TOLVENOR_REGISTER(IMR, 0x00, Layout{.reset = 0, .modelled = kAllLines});
TOLVENOR_REGISTER(EMR, 0x04, Layout{.reset = 0, .unmodelled = kAllLines});
// Edges are modelled for the GPIO lines; the internal sources (PVD, RTC, USB) never fire.
TOLVENOR_REGISTER(RTSR, 0x08, Layout{.reset = 0, .modelled = kGpioLines, .unmodelled = kAllLines & ~kGpioLines});
TOLVENOR_REGISTER(FTSR, 0x0C, Layout{.reset = 0, .modelled = kGpioLines, .unmodelled = kAllLines & ~kGpioLines});
TOLVENOR_REGISTER(SWIER, 0x10, Layout{.reset = 0, .modelled = kAllLines});
TOLVENOR_REGISTER(PR, 0x14, Layout{.reset = 0, .w1c = kAllLines});

} // namespace tolvenor::mcu::exti
