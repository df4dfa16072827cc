// USART registers (RM0390, 25.6). Shared by the model and its tests.
#pragma once

#include "registers/register_field.h"

namespace tolvenor::mcu::usart {

using mmio::Field;
using mmio::Layout;
using mmio::Value;

TOLVENOR_REGISTER(SR, 0x00,
                  Layout{.reset = 0x000000C0,    // TXE, TC
                         .modelled = 0x00000360, // RXNE, TC, LBD, CTS: rc_w0
                         .status = 0x0000009F}); // PE, FE, NF, ORE, IDLE, TXE
using PE = Field<SR, 0>;
using FE = Field<SR, 1>;
using NF = Field<SR, 2>;
using ORE = Field<SR, 3>;
using IDLE = Field<SR, 4>;
using RXNE = Field<SR, 5>;
using TC = Field<SR, 6>;
using TXE = Field<SR, 7>;
using LBD = Field<SR, 8>;
using CTS = Field<SR, 9>;

TOLVENOR_REGISTER(DR, 0x04, Layout{.reset = 0, .modelled = 0x000001FF});
using DATA = Field<DR, 0, 9>;

TOLVENOR_REGISTER(BRR, 0x08, Layout{.reset = 0, .modelled = 0x0000FFFF});
using DIV_Fraction = Field<BRR, 0, 4>;
using DIV_Mantissa = Field<BRR, 4, 12>;

TOLVENOR_REGISTER(CR1, 0x0C,
                  Layout{.reset = 0,
                         .modelled = 0x0000B7FC,     // RE..PCE, M, UE, OVER8
                         .unmodelled = 0x00000803}); // SBK, RWU, WAKE
using SBK = Field<CR1, 0>;
using RWU = Field<CR1, 1>;
using RE = Field<CR1, 2>;
using TE = Field<CR1, 3>;
using IDLEIE = Field<CR1, 4>;
using RXNEIE = Field<CR1, 5>;
using TCIE = Field<CR1, 6>;
using TXEIE = Field<CR1, 7>;
using PEIE = Field<CR1, 8>;
using PS = Field<CR1, 9>;
using PCE = Field<CR1, 10>;
using M = Field<CR1, 12>;
using UE = Field<CR1, 13>;
using OVER8 = Field<CR1, 15>;

TOLVENOR_REGISTER(CR2, 0x10,
                  Layout{.reset = 0,
                         .modelled = 0x00003000,     // STOP
                         .unmodelled = 0x00004F6F}); // ADD, LBDL, LBDIE, LBCL, CPHA, CPOL, CLKEN, LINEN
using STOP = Field<CR2, 12, 2>;
using LBDIE = Field<CR2, 6>;

TOLVENOR_REGISTER(CR3, 0x14,
                  Layout{.reset = 0,
                         .modelled = 0x00000C09,     // EIE, HDSEL, CTSIE, ONEBIT
                         .unmodelled = 0x000003F6}); // IrDA, smart card, DMA, RTS/CTS
using EIE = Field<CR3, 0>;
using HDSEL = Field<CR3, 3>;
using DMAR = Field<CR3, 6>;
using CTSIE = Field<CR3, 10>;
using ONEBIT = Field<CR3, 11>;

TOLVENOR_REGISTER(GTPR, 0x18, Layout{.reset = 0, .unmodelled = 0x0000FFFF}); // smart card and IrDA only

} // namespace tolvenor::mcu::usart
