// SYSCFG registers (RM0390, section 8). Shared by the model and its tests.
#pragma once

#include <cstdint>

#include "registers/register_field.h"

namespace tolvenor::mcu::syscfg {

using mmio::Layout;

// MEM_MODE resets to the boot selection: 000, main flash (BOOT0 low on the Nucleo).
TOLVENOR_REGISTER(MEMRMP, 0x00, Layout{.reset = 0, .unmodelled = 0x00000D07}); // MEM_MODE, UFB_MODE, SWP_FMC
TOLVENOR_REGISTER(PMC, 0x04, Layout{.reset = 0, .unmodelled = 0x00070000});    // ADCxDC2
TOLVENOR_REGISTER(EXTICR1, 0x08, Layout{.reset = 0, .modelled = 0x0000FFFF});
TOLVENOR_REGISTER(EXTICR2, 0x0C, Layout{.reset = 0, .modelled = 0x0000FFFF});
TOLVENOR_REGISTER(EXTICR3, 0x10, Layout{.reset = 0, .modelled = 0x0000FFFF});
TOLVENOR_REGISTER(EXTICR4, 0x14, Layout{.reset = 0, .modelled = 0x0000FFFF});
// CMP_PD switches the I/O compensation cell on; READY follows it. Not modelled.
TOLVENOR_REGISTER(CMPCR, 0x20, Layout{.reset = 0, .unmodelled = 0x00000001, .status = 0x00000100});
TOLVENOR_REGISTER(CFGR, 0x2C, Layout{.reset = 0, .unmodelled = 0x00000003}); // FMPI2C1_SCL, FMPI2C1_SDA

} // namespace tolvenor::mcu::syscfg
