// System control block registers (ARMv7-M ARM B3.2, Cortex-M4 TRM 4.1).
// Shared by the model and its tests.
#pragma once

#include <cstdint>

#include "registers/register_field.h"

namespace tolvenor::mcu::scb {

using mmio::Field;
using mmio::Layout;

// Offsets from 0xE000ED00 (ARMv7-M ARM B3.2.2; Cortex-M4 TRM 4.1 for the implemented bits).
TOLVENOR_REGISTER(CPUID, 0x00, Layout{.reset = 0x410FC241, .fixed = 0xFFFFFFFF}); // Cortex-M4 r0p1

TOLVENOR_REGISTER(ICSR, 0x04,
                  Layout{.reset = 0,
                         .modelled = 0x94000000, // NMIPENDSET, PENDSVSET, PENDSTSET: write 1 to pend, read the state
                         .status = 0x00DFF9FF,   // ISRPREEMPT, ISRPENDING, VECTPENDING, RETTOBASE, VECTACTIVE
                         .action = 0x0A000000}); // PENDSVCLR, PENDSTCLR
using NMIPENDSET = Field<ICSR, 31>;
using PENDSVSET = Field<ICSR, 28>;
using PENDSVCLR = Field<ICSR, 27>;
using PENDSTSET = Field<ICSR, 26>;
using PENDSTCLR = Field<ICSR, 25>;
using ISRPENDING = Field<ICSR, 22>;
using VECTPENDING = Field<ICSR, 12, 9>;
using RETTOBASE = Field<ICSR, 11>;
using VECTACTIVE = Field<ICSR, 0, 9>;

// TBLOFF: 113 vectors round the table up to 512 bytes, so bits [8:0] are not implemented.
TOLVENOR_REGISTER(VTOR, 0x08, Layout{.reset = 0, .modelled = 0xFFFFFE00});

TOLVENOR_REGISTER(AIRCR, 0x0C,
                  Layout{.reset = 0xFA050000,
                         .modelled = 0x00000700, // PRIGROUP
                         .status = 0xFFFF8000,   // VECTKEYSTAT (VECTKEY on write), ENDIANNESS (little)
                         .action = 0x00000004}); // SYSRESETREQ; VECTCLRACTIVE and VECTRESET are for a debugger
using VECTKEY = Field<AIRCR, 16, 16>;
using PRIGROUP = Field<AIRCR, 8, 3>;
using SYSRESETREQ = Field<AIRCR, 2>;
constexpr std::uint32_t kVectKey = 0x05FA, kVectKeyStat = 0xFA05;

TOLVENOR_REGISTER(SCR, 0x10, Layout{.reset = 0, .unmodelled = 0x00000016}); // SEVONPEND, SLEEPDEEP, SLEEPONEXIT

TOLVENOR_REGISTER(CCR, 0x14,
                  Layout{.reset = 0x00000200,
                         .unmodelled = 0x0000011B, // BFHFNMIGN, DIV_0_TRP, UNALIGN_TRP, USERSETMPEND, NONBASETHRDENA
                         .status = 0x00000200});   // STKALIGN: always 1 on the Cortex-M4

// System handler priorities, one byte per exception from 4; the four high bits are implemented.
TOLVENOR_REGISTER(SHPR1, 0x18, Layout{.modelled = 0x00F0F0F0, .status = 0x000F0F0F}); // PRI_4..PRI_6
TOLVENOR_REGISTER(SHPR2, 0x1C, Layout{.modelled = 0xF0000000, .status = 0x0F000000}); // PRI_11
TOLVENOR_REGISTER(SHPR3, 0x20, Layout{.modelled = 0xF0F000F0, .status = 0x0F0F000F}); // PRI_12, PRI_14, PRI_15

// Enables, pending and active bits of the system handlers: the exception model keeps its own state.
TOLVENOR_REGISTER(SHCSR, 0x24, Layout{.reset = 0, .unmodelled = 0x0007FD8B});

TOLVENOR_REGISTER(CFSR, 0x28, Layout{.reset = 0, .w1c = 0x030FBFBB}); // MMFSR, BFSR, UFSR
using IBUSERR = Field<CFSR, 8>;
using PRECISERR = Field<CFSR, 9>;
using BFARVALID = Field<CFSR, 15>;
using UNDEFINSTR = Field<CFSR, 16>;
using INVSTATE = Field<CFSR, 17>;
using NOCP = Field<CFSR, 19>;

TOLVENOR_REGISTER(HFSR, 0x2C, Layout{.reset = 0, .w1c = 0xC0000002}); // DEBUGEVT, FORCED, VECTTBL
using FORCED = Field<HFSR, 30>;

TOLVENOR_REGISTER(DFSR, 0x30, Layout{.reset = 0, .w1c = 0x0000001F}); // debug events: never raised here
TOLVENOR_REGISTER(MMFAR, 0x34, Layout{.reset = 0, .modelled = 0xFFFFFFFF});
TOLVENOR_REGISTER(BFAR, 0x38, Layout{.reset = 0, .modelled = 0xFFFFFFFF});
TOLVENOR_REGISTER(AFSR, 0x3C, Layout{.reset = 0}); // the Cortex-M4 defines no auxiliary fault bits
TOLVENOR_REGISTER(CPACR, 0x88, Layout{.reset = 0, .modelled = 0x00F00000}); // CP10, CP11: the only coprocessor
using CP10 = Field<CPACR, 20, 2>;
using CP11 = Field<CPACR, 22, 2>;

// Floating-point context control, 0xE000EF34.. (ARMv7-M ARM B3.2.20): lazy stacking is not modelled.
TOLVENOR_REGISTER(FPCCR, 0x234, Layout{.reset = 0xC0000000, .unmodelled = 0xC000017B});
TOLVENOR_REGISTER(FPCAR, 0x238, Layout{.reset = 0, .unmodelled = 0xFFFFFFF8});
TOLVENOR_REGISTER(FPDSCR, 0x23C, Layout{.reset = 0, .unmodelled = 0x07C00000}); // AHP, DN, FZ, RMode

} // namespace tolvenor::mcu::scb
