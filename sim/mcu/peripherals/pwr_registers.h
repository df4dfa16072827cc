// PWR registers (RM0390, 5.4). Shared by the model and its tests.
#pragma once

#include <cstdint>

#include "registers/register_field.h"

namespace tolvenor::mcu::pwr {

using mmio::Field;
using mmio::Layout;

TOLVENOR_REGISTER(CR, 0x00,
                  Layout{.reset = 0x0000C000,      // VOS = 11, scale 1
                         .modelled = 0x0000C000,   // VOS
                         .unmodelled = 0x003F2FF3, // LPDS, PDDS, PVDE, PLS, DBP, FPDS, LPUDS, MRUDS,
                                                   // ADCDC1, ODEN, ODSWEN, UDEN, FMSSR, FISSR
                         .action = 0x0000000C});   // CWUF, CSBF: clear flags that are never raised
using VOS = Field<CR, 14, 2>;

TOLVENOR_REGISTER(CSR, 0x04,
                  Layout{.reset = 0,
                         .unmodelled = 0x00000380, // EWUP2, EWUP1, BRE
                         .status = 0x0003400F,     // WUF, SBF, PVDO, BRR, VOSRDY, ODRDY, ODSWRDY
                         .w1c = 0x000C0000});      // UDRDY (under-drive is never entered)
using VOSRDY = Field<CSR, 14>;

} // namespace tolvenor::mcu::pwr
