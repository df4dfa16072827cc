// General-purpose timer registers, TIM2 (RM0390, 18.4). Shared by the model
// and its tests. CNT, ARR and CCRx are 32 bits wide on TIM2.
#pragma once

#include "registers/register_field.h"

namespace tolvenor::mcu::tim {

using mmio::Field;
using mmio::Layout;
using mmio::Value;

TOLVENOR_REGISTER(CR1, 0x00,
                  Layout{.reset = 0,
                         .modelled = 0x0000038F,     // CEN, UDIS, URS, OPM, ARPE, CKD
                         .unmodelled = 0x00000070}); // DIR, CMS
using CEN = Field<CR1, 0>;
using UDIS = Field<CR1, 1>;
using URS = Field<CR1, 2>;
using OPM = Field<CR1, 3>;
using DIR = Field<CR1, 4>;
using CMS = Field<CR1, 5, 2>;
using ARPE = Field<CR1, 7>;
using CKD = Field<CR1, 8, 2>; // sampling clock of the input filters; no effect on counting

TOLVENOR_REGISTER(CR2, 0x04, Layout{.reset = 0, .unmodelled = 0x000000F8}); // CCDS, MMS, TI1S
// External clock modes are modelled: the bench drives none of TIM2's clock
// inputs (ETR, TI1, TI2), so the counter stands. The other slave modes
// (encoder, reset, gated, trigger) are reported when chosen.
TOLVENOR_REGISTER(SMCR, 0x08, Layout{.reset = 0, .modelled = 0x0000FFF7});
using SMS = Field<SMCR, 0, 3>;
using ECE = Field<SMCR, 14>;
constexpr std::uint32_t kSmsExternalClock = 7;
TOLVENOR_REGISTER(DIER, 0x0C,
                  Layout{.reset = 0,
                         .modelled = 0x00000001,     // UIE
                         .unmodelled = 0x00005F5E}); // CCxIE, TIE, UDE, CCxDE, TDE
using UIE = Field<DIER, 0>;
using CCIE = Field<DIER, 1, 4>; // CC1IE..CC4IE
using TIE = Field<DIER, 6>;

TOLVENOR_REGISTER(SR, 0x10, Layout{.reset = 0, .modelled = 0x00001E5F}); // all rc_w0
using UIF = Field<SR, 0>;
using CCIF = Field<SR, 1, 4>; // CC1IF..CC4IF
using TIF = Field<SR, 6>;

TOLVENOR_REGISTER(EGR, 0x14, Layout{.reset = 0, .action = 0x0000005F});
using UG = Field<EGR, 0>;
using CCG = Field<EGR, 1, 4>; // CC1G..CC4G
using TG = Field<EGR, 6>;

TOLVENOR_REGISTER(CCMR1, 0x18, Layout{.reset = 0, .unmodelled = 0x0000FFFF});
TOLVENOR_REGISTER(CCMR2, 0x1C, Layout{.reset = 0, .unmodelled = 0x0000FFFF});
TOLVENOR_REGISTER(CCER, 0x20, Layout{.reset = 0, .unmodelled = 0x0000BBBB});
TOLVENOR_REGISTER(CNT, 0x24, Layout{.reset = 0, .modelled = 0xFFFFFFFF});
TOLVENOR_REGISTER(PSC, 0x28, Layout{.reset = 0, .modelled = 0x0000FFFF});
// RM0390 18.4.12 gives 0xFFFF'FFFF for the 32-bit timers (the SVD says 0).
TOLVENOR_REGISTER(ARR, 0x2C, Layout{.reset = 0x00000000, .modelled = 0xFFFFFFFF});
TOLVENOR_REGISTER(CCR1, 0x34, Layout{.reset = 0, .unmodelled = 0xFFFFFFFF});
TOLVENOR_REGISTER(CCR2, 0x38, Layout{.reset = 0, .unmodelled = 0xFFFFFFFF});
TOLVENOR_REGISTER(CCR3, 0x3C, Layout{.reset = 0, .unmodelled = 0xFFFFFFFF});
TOLVENOR_REGISTER(CCR4, 0x40, Layout{.reset = 0, .unmodelled = 0xFFFFFFFF});
TOLVENOR_REGISTER(DCR, 0x48, Layout{.reset = 0, .unmodelled = 0x00001F1F}); // DBA, DBL
TOLVENOR_REGISTER(DMAR, 0x4C, Layout{.reset = 0, .unmodelled = 0x0000FFFF});
TOLVENOR_REGISTER(OR, 0x50, Layout{.reset = 0, .unmodelled = 0x00000C00}); // ITR1_RMP

} // namespace tolvenor::mcu::tim
