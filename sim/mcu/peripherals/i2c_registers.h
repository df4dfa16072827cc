// I2C registers (RM0390, 24.6). Shared by the model and its tests.
#pragma once

#include "registers/register_field.h"

namespace tolvenor::mcu::i2c {

using mmio::Field;
using mmio::Layout;
using mmio::Value;

TOLVENOR_REGISTER(CR1, 0x00,
                  Layout{.reset = 0,
                         // PE, ENGC, NOSTRETCH, START, STOP, ACK, POS, SWRST. ENGC and NOSTRETCH
                         // act in slave mode only, which no other master on the bench can call for.
                         .modelled = 0x00008FC1,
                         .unmodelled = 0x0000303A}); // SMBUS, SMBTYPE, ENARP, ENPEC, PEC, ALERT
using PE = Field<CR1, 0>;
using START = Field<CR1, 8>;
using STOP = Field<CR1, 9>;
using ACK = Field<CR1, 10>;
using POS = Field<CR1, 11>;
using SWRST = Field<CR1, 15>;

TOLVENOR_REGISTER(CR2, 0x04,
                  Layout{.reset = 0,
                         .modelled = 0x0000073F,     // FREQ, ITERREN, ITEVTEN, ITBUFEN
                         .unmodelled = 0x00001800}); // DMAEN, LAST
using FREQ = Field<CR2, 0, 6>;
using ITERREN = Field<CR2, 8>;
using ITEVTEN = Field<CR2, 9>;
using ITBUFEN = Field<CR2, 10>;

// Own addresses matter in slave mode only. Bit 14 must be kept at 1 by
// software (RM0390 24.6.3); the SVD calls it reserved.
TOLVENOR_REGISTER(OAR1, 0x08, Layout{.reset = 0, .modelled = 0x0000C3FF});
TOLVENOR_REGISTER(OAR2, 0x0C, Layout{.reset = 0, .modelled = 0x000000FF});
TOLVENOR_REGISTER(DR, 0x10, Layout{.reset = 0, .modelled = 0x000000FF});
using DATA = Field<DR, 0, 8>;

TOLVENOR_REGISTER(SR1, 0x14,
                  Layout{.reset = 0,
                         .modelled = 0x0000DF00, // error flags, rc_w0
                         .status = 0x000000DF}); // SB, ADDR, BTF, ADD10, STOPF, RxNE, TxE
using SB = Field<SR1, 0>;
using ADDR = Field<SR1, 1>;
using BTF = Field<SR1, 2>;
using ADD10 = Field<SR1, 3>;
using STOPF = Field<SR1, 4>;
using RXNE = Field<SR1, 6>;
using TXE = Field<SR1, 7>;
using BERR = Field<SR1, 8>;
using ARLO = Field<SR1, 9>;
using AF = Field<SR1, 10>;
using OVR = Field<SR1, 11>;
using PECERR = Field<SR1, 12>;
using TIMEOUT = Field<SR1, 14>;
using SMBALERT = Field<SR1, 15>;

TOLVENOR_REGISTER(SR2, 0x18, Layout{.reset = 0, .status = 0x0000FFF7});
using MSL = Field<SR2, 0>;
using BUSY = Field<SR2, 1>;
using TRA = Field<SR2, 2>;

TOLVENOR_REGISTER(CCR, 0x1C, Layout{.reset = 0, .modelled = 0x0000CFFF});
using CCR_VALUE = Field<CCR, 0, 12>;
using DUTY = Field<CCR, 14>;
using F_S = Field<CCR, 15>;

// Maximum SCL rise time; the model's lines rise at once, so it has no effect.
TOLVENOR_REGISTER(TRISE, 0x20, Layout{.reset = 0x00000002, .modelled = 0x0000003F});
using TRISE_VALUE = Field<TRISE, 0, 6>;
// Noise filters; the model's lines carry no noise.
TOLVENOR_REGISTER(FLTR, 0x24, Layout{.reset = 0, .modelled = 0x0000001F});

} // namespace tolvenor::mcu::i2c
