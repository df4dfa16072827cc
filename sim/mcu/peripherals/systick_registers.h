// SysTick registers (ARMv7-M ARM B3.3), offsets from 0xE000E010. Shared by
// the model and its tests.
#pragma once

#include <cstdint>

#include "registers/register_field.h"

namespace tolvenor::mcu::systick {

using mmio::Field;
using mmio::Layout;

// ARMv7-M ARM B3.3.3. The counter is 24 bits; the Cortex-M4 implements no other bits.
TOLVENOR_REGISTER(CTRL, 0x0,
                  Layout{.reset = 0,
                         .modelled = 0x00000007, // ENABLE, TICKINT, CLKSOURCE
                         .status = 0x00010000}); // COUNTFLAG: set at zero, cleared by a read or a VAL write
using ENABLE = Field<CTRL, 0>;
using TICKINT = Field<CTRL, 1>;
using CLKSOURCE = Field<CTRL, 2>;
using COUNTFLAG = Field<CTRL, 16>;

TOLVENOR_REGISTER(LOAD, 0x4, Layout{.reset = 0, .modelled = 0x00FFFFFF}); // RELOAD (UNKNOWN at reset)
using RELOAD = Field<LOAD, 0, 24>;

TOLVENOR_REGISTER(VAL, 0x8, Layout{.reset = 0, .modelled = 0x00FFFFFF}); // CURRENT: the counter; any write clears it
using CURRENT = Field<VAL, 0, 24>;

// NOREF 0 (the HCLK/8 reference exists), SKEW 1, TENMS not given.
TOLVENOR_REGISTER(CALIB, 0xC, Layout{.reset = 0x40000000, .fixed = 0xC0FFFFFF});

} // namespace tolvenor::mcu::systick
