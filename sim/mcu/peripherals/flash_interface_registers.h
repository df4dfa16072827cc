// FLASH interface registers (RM0390, section 3). Shared by the model and its
// tests.
#pragma once

#include <cstdint>

#include "registers/register_field.h"

namespace tolvenor::mcu::flash {

using mmio::Field;
using mmio::Layout;

TOLVENOR_REGISTER(ACR, 0x00, Layout{.reset = 0, .modelled = 0x00001F0F}); // LATENCY, PRFTEN, ICEN, DCEN, ICRST, DCRST
using LATENCY = Field<ACR, 0, 4>;
using ICEN = Field<ACR, 9>;
using DCEN = Field<ACR, 10>;
using ICRST = Field<ACR, 11>;
using DCRST = Field<ACR, 12>;
TOLVENOR_REGISTER(KEYR, 0x04, Layout{.reset = 0, .action = 0xFFFFFFFF});
TOLVENOR_REGISTER(OPTKEYR, 0x08, Layout{.reset = 0, .action = 0xFFFFFFFF});
TOLVENOR_REGISTER(SR, 0x0C,
                  Layout{.reset = 0,
                         .status = 0x00010000, // BSY
                         .w1c = 0x000001F3});  // EOP, OPERR, WRPERR, PGAERR, PGPERR, PGSERR, RDERR: never raised
// LOCK is set by writing 1 and cleared only by the key sequence, which is not
// modelled: the register stays locked and refuses every change.
TOLVENOR_REGISTER(CR, 0x10,
                  Layout{.reset = 0x80000000,
                         .modelled = 0x80000000,     // LOCK
                         .unmodelled = 0x0301037F}); // PG, SER, MER, SNB, PSIZE, STRT, EOPIE, ERRIE
// Option bytes of a blank device; OPTLOCK set, and locked for good like CR.
TOLVENOR_REGISTER(OPTCR, 0x14,
                  Layout{.reset = 0x0FFFAAED,
                         .modelled = 0x00000001,     // OPTLOCK
                         .unmodelled = 0x80FFFFEE}); // SPRMOD, nWRP, RDP, user options, BOR_LEV, OPTSTRT

} // namespace tolvenor::mcu::flash
