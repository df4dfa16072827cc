// RCC registers (RM0390, 6.3) and the model's storage, shared by the
// register block (rcc.cpp) and the clock tree computed from it
// (rcc_clock_tree.cpp).
#pragma once

#include "registers/register_bank.h"
#include "tolvenor/mcu/rcc.h"

namespace tolvenor::mcu {

namespace rcc {
using mmio::Field;
using mmio::Layout;

TOLVENOR_REGISTER(CR, 0x00,
                  Layout{.reset = 0x00000083,      // HSION, HSIRDY, HSITRIM = 16, HSICAL = 0
                         .modelled = 0x01050001,   // HSION, HSEON, HSEBYP, PLLON
                         .unmodelled = 0x140800F8, // HSITRIM, CSSON, PLLI2SON, PLLSAION
                         .status = 0x2A020002,     // HSIRDY, HSERDY, PLLRDY, PLLI2SRDY, PLLSAIRDY
                         .fixed = 0x0000FF00});    // HSICAL
using HSION = Field<CR, 0>;
using HSIRDY = Field<CR, 1>;
using HSEON = Field<CR, 16>;
using HSERDY = Field<CR, 17>;
using HSEBYP = Field<CR, 18>;
using PLLON = Field<CR, 24>;
using PLLRDY = Field<CR, 25>;

TOLVENOR_REGISTER(PLLCFGR, 0x04, Layout{.reset = 0x24003010, .modelled = 0x7F437FFF});
using PLLM = Field<PLLCFGR, 0, 6>;
using PLLN = Field<PLLCFGR, 6, 9>;
using PLLP = Field<PLLCFGR, 16, 2>;
using PLLSRC = Field<PLLCFGR, 22>;
using PLLQ = Field<PLLCFGR, 24, 4>;
using PLLR = Field<PLLCFGR, 28, 3>;

TOLVENOR_REGISTER(CFGR, 0x08,
                  Layout{.reset = 0,
                         .modelled = 0x0000FCF3,   // SW, HPRE, PPRE1, PPRE2
                         .unmodelled = 0xFFFF0000, // RTCPRE, MCO1, I2SSRC, MCO1PRE, MCO2PRE, MCO2
                         .status = 0x0000000C});   // SWS
using SW = Field<CFGR, 0, 2>;
using SWS = Field<CFGR, 2, 2>;
using HPRE = Field<CFGR, 4, 4>;
using PPRE1 = Field<CFGR, 10, 3>;
using PPRE2 = Field<CFGR, 13, 3>;

// The ready flags rise only while their interrupt is enabled (RM0390 6.3.4); the
// enables are reported as not modelled, so the flags stay 0.
TOLVENOR_REGISTER(CIR, 0x0C,
                  Layout{.reset = 0,
                         .unmodelled = 0x00007F00, // ready interrupt enables
                         .status = 0x000000FF,     // ready flags, CSSF
                         .action = 0x00FF0000});   // flag clear bits

// Peripheral resets pulse the peripheral; not modelled.
TOLVENOR_REGISTER(AHB1RSTR, 0x10, Layout{.reset = 0, .unmodelled = 0x206010FF});
TOLVENOR_REGISTER(AHB2RSTR, 0x14, Layout{.reset = 0, .unmodelled = 0x00000081});
TOLVENOR_REGISTER(AHB3RSTR, 0x18, Layout{.reset = 0, .unmodelled = 0x00000003});
TOLVENOR_REGISTER(APB1RSTR, 0x20, Layout{.reset = 0, .unmodelled = 0x3FFFC9FF});
TOLVENOR_REGISTER(APB2RSTR, 0x24, Layout{.reset = 0, .unmodelled = 0x00C77933});

// Clock gates: stored and answered through enabled(); bit 20 of AHB1ENR is a
// reserved bit that resets to 1.
TOLVENOR_REGISTER(AHB1ENR, 0x30, Layout{.reset = 0x00100000, .modelled = 0x606410FF});
TOLVENOR_REGISTER(AHB2ENR, 0x34, Layout{.reset = 0, .modelled = 0x00000081});
TOLVENOR_REGISTER(AHB3ENR, 0x38, Layout{.reset = 0, .modelled = 0x00000003});
TOLVENOR_REGISTER(APB1ENR, 0x40, Layout{.reset = 0, .modelled = 0x3FFFC9FF});
TOLVENOR_REGISTER(APB2ENR, 0x44, Layout{.reset = 0, .modelled = 0x00C77F33});

// Sleep-mode gates: sleep is not modelled.
TOLVENOR_REGISTER(AHB1LPENR, 0x50, Layout{.reset = 0x606790FF, .unmodelled = 0x606790FF});
TOLVENOR_REGISTER(AHB2LPENR, 0x54, Layout{.reset = 0x00000081, .unmodelled = 0x00000081});
TOLVENOR_REGISTER(AHB3LPENR, 0x58, Layout{.reset = 0x00000003, .unmodelled = 0x00000003});
TOLVENOR_REGISTER(APB1LPENR, 0x60, Layout{.reset = 0x3FFFC9FF, .unmodelled = 0x3FFFC9FF});
TOLVENOR_REGISTER(APB2LPENR, 0x64, Layout{.reset = 0x00C77F33, .unmodelled = 0x00C77F33});

TOLVENOR_REGISTER(BDCR, 0x70, Layout{.reset = 0, .unmodelled = 0x0001830D, .status = 0x00000002}); // LSERDY
TOLVENOR_REGISTER(CSR, 0x74,
                  Layout{.reset = 0x0E000000,      // BORRSTF, PINRSTF, PORRSTF: a power-on reset
                         .unmodelled = 0x00000001, // LSION
                         .status = 0xFE000002,     // LSIRDY, reset flags
                         .action = 0x01000000});   // RMVF
using RMVF = Field<CSR, 24>;
using ResetFlags = Field<CSR, 25, 7>; // BORRSTF .. LPWRRSTF
TOLVENOR_REGISTER(SSCGR, 0x80, Layout{.reset = 0, .unmodelled = 0xCFFFFFFF});
TOLVENOR_REGISTER(PLLI2SCFGR, 0x84, Layout{.reset = 0x24003010, .unmodelled = 0x7F037FFF});
TOLVENOR_REGISTER(PLLSAICFGR, 0x88, Layout{.reset = 0x04003010, .unmodelled = 0x0F037FFF});
TOLVENOR_REGISTER(DCKCFGR, 0x8C, Layout{.reset = 0, .unmodelled = 0x1FF01F1F}); // TIMPRE among them
TOLVENOR_REGISTER(CKGATENR, 0x90, Layout{.reset = 0, .unmodelled = 0x0000007F});
TOLVENOR_REGISTER(DCKCFGR2, 0x94, Layout{.reset = 0, .unmodelled = 0x3CC00000});

constexpr std::uint32_t kSwHsi = 0, kSwHse = 1, kSwPllP = 2, kSwPllR = 3;

} // namespace rcc

struct Rcc::Registers {
    // RM0390 6.3: the RCC registers take byte, half-word and word accesses.
    explicit Registers(Reporter &reporter) : bank("RCC", reporter, mmio::Sizes::Any) {}
    mmio::Value<rcc::CR> cr;
    mmio::Value<rcc::PLLCFGR> pllcfgr;
    mmio::Value<rcc::CFGR> cfgr;
    mmio::Value<rcc::CIR> cir;
    mmio::Value<rcc::AHB1RSTR> ahb1rstr;
    mmio::Value<rcc::AHB2RSTR> ahb2rstr;
    mmio::Value<rcc::AHB3RSTR> ahb3rstr;
    mmio::Value<rcc::APB1RSTR> apb1rstr;
    mmio::Value<rcc::APB2RSTR> apb2rstr;
    mmio::Value<rcc::AHB1ENR> ahb1enr;
    mmio::Value<rcc::AHB2ENR> ahb2enr;
    mmio::Value<rcc::AHB3ENR> ahb3enr;
    mmio::Value<rcc::APB1ENR> apb1enr;
    mmio::Value<rcc::APB2ENR> apb2enr;
    mmio::Value<rcc::AHB1LPENR> ahb1lpenr;
    mmio::Value<rcc::AHB2LPENR> ahb2lpenr;
    mmio::Value<rcc::AHB3LPENR> ahb3lpenr;
    mmio::Value<rcc::APB1LPENR> apb1lpenr;
    mmio::Value<rcc::APB2LPENR> apb2lpenr;
    mmio::Value<rcc::BDCR> bdcr;
    mmio::Value<rcc::CSR> csr;
    mmio::Value<rcc::SSCGR> sscgr;
    mmio::Value<rcc::PLLI2SCFGR> plli2scfgr;
    mmio::Value<rcc::PLLSAICFGR> pllsaicfgr;
    mmio::Value<rcc::DCKCFGR> dckcfgr;
    mmio::Value<rcc::CKGATENR> ckgatenr;
    mmio::Value<rcc::DCKCFGR2> dckcfgr2;

    mmio::RegisterBank bank;
};

} // namespace tolvenor::mcu
