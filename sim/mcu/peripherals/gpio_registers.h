// GPIO port registers (RM0390, section 7). Shared by the model and its tests.
#pragma once

#include <cstdint>

#include "registers/register_field.h"

namespace tolvenor::mcu::gpio {

using mmio::Field;
using mmio::Layout;

// Ports A and B leave reset with their debug pins (PA13/PA14/PA15, PB3/PB4) in
// alternate-function mode; reset() applies those per-port values (RM0390 7.4).
TOLVENOR_REGISTER(MODER, 0x00, Layout{.reset = 0, .modelled = 0xFFFFFFFF});
TOLVENOR_REGISTER(OTYPER, 0x04, Layout{.reset = 0, .modelled = 0x0000FFFF});
// Slew rate has no effect on a simulated pin: stored and reported through pin_config().
TOLVENOR_REGISTER(OSPEEDR, 0x08, Layout{.reset = 0, .modelled = 0xFFFFFFFF});
TOLVENOR_REGISTER(PUPDR, 0x0C, Layout{.reset = 0, .modelled = 0xFFFFFFFF});
TOLVENOR_REGISTER(IDR, 0x10, Layout{.reset = 0, .status = 0x0000FFFF});
TOLVENOR_REGISTER(ODR, 0x14, Layout{.reset = 0, .modelled = 0x0000FFFF});
TOLVENOR_REGISTER(BSRR, 0x18, Layout{.reset = 0, .action = 0xFFFFFFFF});
TOLVENOR_REGISTER(LCKR, 0x1C, Layout{.reset = 0, .unmodelled = 0x0001FFFF}); // lock sequence not modelled
TOLVENOR_REGISTER(AFRL, 0x20, Layout{.reset = 0, .modelled = 0xFFFFFFFF});
TOLVENOR_REGISTER(AFRH, 0x24, Layout{.reset = 0, .modelled = 0xFFFFFFFF});

using BS = Field<BSRR, 0, 16>;
using BR = Field<BSRR, 16, 16>;

} // namespace tolvenor::mcu::gpio
