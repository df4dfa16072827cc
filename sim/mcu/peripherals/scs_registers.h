// System Control Space registers outside the NVIC, SCB and SysTick blocks
// (ARMv7-M ARM B3.2). Shared by the model and its tests.
#pragma once

#include <cstdint>

#include "registers/register_field.h"
#include "tolvenor/mcu/nvic.h"

namespace tolvenor::mcu::scs {

using mmio::Field;
using mmio::Layout;

// ARMv7-M ARM B3.2.2, B3.2.4: offsets from 0xE000E000.
// INTLINESNUM: 32-line groups of the NVIC, less one.
TOLVENOR_REGISTER(ICTR, 0x004, Layout{.reset = (Nvic::kIrqs + 31) / 32 - 1, .fixed = 0x0000000F});
// Cortex-M4 TRM 4.3.1: DISOOFP, DISFPCA, DISFOLD, DISDEFWBUF, DISMCYCINT (timing only).
TOLVENOR_REGISTER(ACTLR, 0x008, Layout{.reset = 0, .modelled = 0x00000307});
TOLVENOR_REGISTER(STIR, 0xF00, Layout{.reset = 0, .action = 0x000001FF}); // INTID: pends that line
using INTID = Field<STIR, 0, 9>;

} // namespace tolvenor::mcu::scs
