// Register map of the STM32F446 parts our driver library touches (RM0390),
// plus the Cortex-M4 core registers it needs (ARMv7-M ARM, B3).
//
// Every register is its own type, and its fields are declared inside it, so a
// field can only be written into, or read from, the register it belongs to:
//
//     i2c.CR1.set(I2cCr1::START{});           // read-modify-write of one bit
//     i2c.CCR.write(I2cCcr::CCR{210});        // whole register, other bits 0
//     if (i2c.SR2.read<I2cSr2::BUSY>()) ...   // one field, shifted down
//     gpio.MODER.set(GpioModer::MODER{pin, 1}); // one of 16 per-pin lanes
//
// Writing I2cCcr::CCR into CR1 does not compile. Addresses, offsets and bit
// positions are constants, so host code can check them without touching memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace regs {

// A set of positioned bits of register Reg (a mask, or a value already shifted).
template <class Reg>
struct Bits {
    std::uint32_t value;
    constexpr Bits operator|(Bits o) const { return {value | o.value}; }
    constexpr Bits operator&(Bits o) const { return {value & o.value}; }
};

// A field at a fixed place: Pos is its lowest bit, Width its size in bits.
// A one-bit field built without a value means "1".
template <class Reg, unsigned Pos, unsigned Width = 1>
struct Field {
    using reg = Reg;
    static constexpr unsigned pos = Pos;
    static constexpr unsigned width = Width;
    static constexpr std::uint32_t mask = (Width >= 32 ? 0xFFFFFFFFu : ((1u << Width) - 1u)) << Pos;
    std::uint32_t value;

    constexpr Field()
        requires(Width == 1)
        : value(1) {}
    constexpr explicit Field(std::uint32_t v) : value(v) {}
    constexpr std::uint32_t m() const { return mask; }
    constexpr std::uint32_t v() const { return (value << Pos) & mask; }
    constexpr operator Bits<Reg>() const { return {v()}; }
    static constexpr Bits<Reg> bits() { return {mask}; }
};

// One of several equal fields side by side (per pin, per line, per interrupt),
// chosen at run time: lane `index` sits at bit index * Width.
template <class Reg, unsigned Width>
struct Lane {
    using reg = Reg;
    static constexpr unsigned width = Width;
    std::uint32_t index;
    std::uint32_t value;

    constexpr Lane(std::uint32_t i, std::uint32_t v = 0) : index(i), value(v) {}
    constexpr std::uint32_t m() const { return ((1u << Width) - 1u) << (index * Width); }
    constexpr std::uint32_t v() const { return (value << (index * Width)) & m(); }
    constexpr operator Bits<Reg>() const { return {v()}; }
    constexpr Bits<Reg> lane_mask() const { return {m()}; }
};

template <class F, class Reg>
concept FieldOf = std::is_same_v<typename F::reg, Reg>;

// A 32-bit memory-mapped register. Tag is the register's own type (the class
// deriving from Reg), which is what ties the fields to it.
template <class Tag>
struct Reg {
    volatile std::uint32_t raw;

    // Plain read of the whole register; for read sequences that clear flags.
    std::uint32_t get() const { return raw; }
    // Whole-register write; bits of fields not given are written 0.
    template <FieldOf<Tag>... F>
    void write(F... f) {
        raw = (0u | ... | f.v());
    }
    // Read-modify-write of the given fields only.
    template <FieldOf<Tag>... F>
    void set(F... f) {
        raw = (raw & ~(0u | ... | f.m())) | (0u | ... | f.v());
    }
    // Whole-register write of a bit pattern.
    void put(Bits<Tag> b) { raw = b.value; }
    // Read-modify-write: the bits of `mask` take the values in `bits`.
    void modify(Bits<Tag> mask, Bits<Tag> bits) { raw = (raw & ~mask.value) | (bits.value & mask.value); }
    // Read-modify-write that clears the given bits.
    void clear(Bits<Tag> b) { raw = raw & ~b.value; }
    // Flags cleared by writing 0 (rc_w0): writes 0 to these, 1 (no effect) to the rest.
    void clear_w0(Bits<Tag> b) { raw = ~b.value; }
    template <FieldOf<Tag> F>
    std::uint32_t read() const {
        return (raw & F::mask) >> F::pos;
    }
    template <unsigned W>
    std::uint32_t read(Lane<Tag, W> l) const {
        return (raw & l.m()) >> (l.index * W);
    }
    bool any(Bits<Tag> b) const { return (raw & b.value) != 0; }
};

// ---------------------------------------------------------------- addresses
namespace addr {
constexpr std::uintptr_t tim2 = 0x40000000u;
constexpr std::uintptr_t usart2 = 0x40004400u;
constexpr std::uintptr_t i2c1 = 0x40005400u;
constexpr std::uintptr_t pwr = 0x40007000u;
constexpr std::uintptr_t syscfg = 0x40013800u;
constexpr std::uintptr_t exti = 0x40013C00u;
constexpr std::uintptr_t gpioa = 0x40020000u;
constexpr std::uintptr_t gpiob = 0x40020400u;
constexpr std::uintptr_t gpioc = 0x40020800u;
constexpr std::uintptr_t gpioh = 0x40021C00u;
constexpr std::uintptr_t gpio_stride = 0x400u; // GPIOx = GPIOA + x * stride (RM0390, 2.2.2)
constexpr std::uintptr_t rcc = 0x40023800u;
constexpr std::uintptr_t flash = 0x40023C00u;
constexpr std::uintptr_t systick = 0xE000E010u;
constexpr std::uintptr_t nvic = 0xE000E100u;
constexpr std::uintptr_t scb = 0xE000ED00u;
} // namespace addr

// ---------------------------------------------------------------- FLASH (RM0390, 3.8)
struct FlashAcr : Reg<FlashAcr> {
    using LATENCY = Field<FlashAcr, 0, 4>; // wait states of a flash read
    using PRFTEN = Field<FlashAcr, 8>;     // prefetch buffer on
    using ICEN = Field<FlashAcr, 9>;       // instruction cache on
    using DCEN = Field<FlashAcr, 10>;      // data cache on
};
struct FlashRegs {
    FlashAcr ACR; // 0x00
};

// ---------------------------------------------------------------- RCC (RM0390, 6.3)
struct RccCr : Reg<RccCr> {
    using HSION = Field<RccCr, 0>;   // internal 16 MHz oscillator on
    using HSIRDY = Field<RccCr, 1>;  // internal oscillator stable
    using HSEON = Field<RccCr, 16>;  // external oscillator on
    using HSERDY = Field<RccCr, 17>; // external oscillator stable
    using HSEBYP = Field<RccCr, 18>; // external clock fed in, oscillator bypassed
    using PLLON = Field<RccCr, 24>;  // main PLL on
    using PLLRDY = Field<RccCr, 25>; // main PLL locked
};
struct RccPllcfgr : Reg<RccPllcfgr> {
    using PLLM = Field<RccPllcfgr, 0, 6>;  // input divider, 2..63
    using PLLN = Field<RccPllcfgr, 6, 9>;  // VCO multiplier, 50..432
    using PLLP = Field<RccPllcfgr, 16, 2>; // main output divider: 0 /2, 1 /4, 2 /6, 3 /8
    using PLLSRC = Field<RccPllcfgr, 22>;  // input: 0 HSI, 1 HSE
    using PLLQ = Field<RccPllcfgr, 24, 4>; // 48 MHz domain divider, 2..15
    using PLLR = Field<RccPllcfgr, 28, 3>; // I2S/SAI/SPDIF divider, 2..7
};
struct RccCfgr : Reg<RccCfgr> {
    using SW = Field<RccCfgr, 0, 2>;     // system clock chosen: 0 HSI, 1 HSE, 2 PLL P, 3 PLL R
    using SWS = Field<RccCfgr, 2, 2>;    // system clock in use, same coding
    using HPRE = Field<RccCfgr, 4, 4>;   // AHB divider: 0xxx /1, 1000 /2 .. 1111 /512
    using PPRE1 = Field<RccCfgr, 10, 3>; // APB1 divider: 0xx /1, 100 /2 .. 111 /16
    using PPRE2 = Field<RccCfgr, 13, 3>; // APB2 divider, same coding
};
struct RccAhb1enr : Reg<RccAhb1enr> {
    using GPIOAEN = Field<RccAhb1enr, 0>; // port A clock
    using GPIOBEN = Field<RccAhb1enr, 1>; // port B clock
    using GPIOCEN = Field<RccAhb1enr, 2>; // port C clock
    using GPIOHEN = Field<RccAhb1enr, 7>; // port H clock
};
struct RccApb1enr : Reg<RccApb1enr> {
    using TIM2EN = Field<RccApb1enr, 0>;    // TIM2 clock
    using USART2EN = Field<RccApb1enr, 17>; // USART2 clock
    using I2C1EN = Field<RccApb1enr, 21>;   // I2C1 clock
    using PWREN = Field<RccApb1enr, 28>;    // power controller clock
};
struct RccApb2enr : Reg<RccApb2enr> {
    using SYSCFGEN = Field<RccApb2enr, 14>; // system configuration controller clock
};
struct RccRegs {
    RccCr CR;                 // 0x00
    RccPllcfgr PLLCFGR;       // 0x04
    RccCfgr CFGR;             // 0x08
    std::uint32_t unused0[9]; // 0x0C..0x2C
    RccAhb1enr AHB1ENR;       // 0x30
    std::uint32_t unused1[3]; // 0x34..0x3C
    RccApb1enr APB1ENR;       // 0x40
    RccApb2enr APB2ENR;       // 0x44
};

// ---------------------------------------------------------------- PWR (RM0390, 5.4)
struct PwrCr : Reg<PwrCr> {
    using VOS = Field<PwrCr, 14, 2>; // regulator scale: 01 scale 3, 10 scale 2, 11 scale 1
};
struct PwrRegs {
    PwrCr CR; // 0x00
};

// ---------------------------------------------------------------- GPIO (RM0390, 7.4)
struct GpioModer : Reg<GpioModer> {
    using MODER = Lane<GpioModer, 2>; // per pin: 0 input, 1 output, 2 alternate, 3 analog
};
struct GpioOtyper : Reg<GpioOtyper> {
    using OT = Lane<GpioOtyper, 1>; // per pin: 0 push-pull, 1 open-drain
};
struct GpioOspeedr : Reg<GpioOspeedr> {
    using OSPEEDR = Lane<GpioOspeedr, 2>; // per pin: 0 low .. 3 very high
};
struct GpioPupdr : Reg<GpioPupdr> {
    using PUPDR = Lane<GpioPupdr, 2>; // per pin: 0 none, 1 pull-up, 2 pull-down
};
struct GpioIdr : Reg<GpioIdr> {
    using IDR = Field<GpioIdr, 0, 16>; // input levels, one bit per pin
};
struct GpioOdr : Reg<GpioOdr> {
    using ODR = Field<GpioOdr, 0, 16>; // output latches, one bit per pin
};
struct GpioBsrr : Reg<GpioBsrr> {
    using BS = Field<GpioBsrr, 0, 16>;  // write 1: set that pin's latch
    using BR = Field<GpioBsrr, 16, 16>; // write 1: reset that pin's latch
};
struct GpioAfr : Reg<GpioAfr> {
    using AF = Lane<GpioAfr, 4>; // per pin (pin % 8): alternate function 0..15
};
} // namespace regs

// The four blocks the API headers name (stm32f4xx_hal_def.h) are global types.
struct GPIO_TypeDef {
    regs::GpioModer MODER;     // 0x00
    regs::GpioOtyper OTYPER;   // 0x04
    regs::GpioOspeedr OSPEEDR; // 0x08
    regs::GpioPupdr PUPDR;     // 0x0C
    regs::GpioIdr IDR;         // 0x10
    regs::GpioOdr ODR;         // 0x14
    regs::GpioBsrr BSRR;       // 0x18
    std::uint32_t LCKR;        // 0x1C, not used
    regs::GpioAfr AFR[2];      // 0x20 pins 0-7, 0x24 pins 8-15
};

namespace regs {
// ---------------------------------------------------------------- SYSCFG, EXTI (RM0390, 8.2 and 10.3)
struct SyscfgExticr : Reg<SyscfgExticr> {
    using EXTI = Lane<SyscfgExticr, 4>; // per line (line % 4): source port, 0 A .. 7 H
};
struct SyscfgRegs {
    std::uint32_t MEMRMP;   // 0x00, not used
    std::uint32_t PMC;      // 0x04, not used
    SyscfgExticr EXTICR[4]; // 0x08..0x14, lines 0-3, 4-7, 8-11, 12-15
};

struct ExtiImr : Reg<ExtiImr> {
    using MR = Lane<ExtiImr, 1>; // per line: interrupt request unmasked
};
struct ExtiEmr : Reg<ExtiEmr> {
    using MR = Lane<ExtiEmr, 1>; // per line: event request unmasked
};
struct ExtiRtsr : Reg<ExtiRtsr> {
    using TR = Lane<ExtiRtsr, 1>; // per line: rising edge triggers
};
struct ExtiFtsr : Reg<ExtiFtsr> {
    using TR = Lane<ExtiFtsr, 1>; // per line: falling edge triggers
};
struct ExtiRegs {
    ExtiImr IMR;         // 0x00
    ExtiEmr EMR;         // 0x04
    ExtiRtsr RTSR;       // 0x08
    ExtiFtsr FTSR;       // 0x0C
    std::uint32_t SWIER; // 0x10, not used
    std::uint32_t PR;    // 0x14, not used
};

// ---------------------------------------------------------------- USART (RM0390, 25.6)
struct UsartSr : Reg<UsartSr> {
    using PE = Field<UsartSr, 0>;   // parity error
    using FE = Field<UsartSr, 1>;   // framing error
    using NF = Field<UsartSr, 2>;   // noise seen on a received bit
    using ORE = Field<UsartSr, 3>;  // overrun: a byte came in while RXNE was set
    using RXNE = Field<UsartSr, 5>; // a received byte waits in DR
    using TC = Field<UsartSr, 6>;   // transmission complete, line idle
    using TXE = Field<UsartSr, 7>;  // DR free for the next byte
};
struct UsartDr : Reg<UsartDr> {
    using DR = Field<UsartDr, 0, 9>; // data; reading it after SR clears RXNE and the error flags
};
struct UsartBrr : Reg<UsartBrr> {
    using DIV_Fraction = Field<UsartBrr, 0, 4>;  // USARTDIV fraction, sixteenths
    using DIV_Mantissa = Field<UsartBrr, 4, 12>; // USARTDIV integer part
};
struct UsartCr1 : Reg<UsartCr1> {
    using RE = Field<UsartCr1, 2>;     // receiver on
    using TE = Field<UsartCr1, 3>;     // transmitter on
    using RXNEIE = Field<UsartCr1, 5>; // interrupt on RXNE and on ORE
    using TCIE = Field<UsartCr1, 6>;   // interrupt on TC
    using TXEIE = Field<UsartCr1, 7>;  // interrupt on TXE
    using PEIE = Field<UsartCr1, 8>;   // interrupt on PE
    using PS = Field<UsartCr1, 9>;     // odd parity
    using PCE = Field<UsartCr1, 10>;   // parity on
    using M = Field<UsartCr1, 12>;     // 9-bit words
    using UE = Field<UsartCr1, 13>;    // USART on
    using OVER8 = Field<UsartCr1, 15>; // 8 samples a bit instead of 16
};
struct UsartCr2 : Reg<UsartCr2> {
    using CLKEN = Field<UsartCr2, 11>;   // clock output pin on (synchronous mode)
    using STOP = Field<UsartCr2, 12, 2>; // stop bits: 0 one, 1 half, 2 two, 3 one and a half
    using LINEN = Field<UsartCr2, 14>;   // LIN mode
};
struct UsartCr3 : Reg<UsartCr3> {
    using EIE = Field<UsartCr3, 0>;   // interrupt on FE, NF, ORE (with DMA reception)
    using IREN = Field<UsartCr3, 1>;  // IrDA mode
    using HDSEL = Field<UsartCr3, 3>; // half-duplex mode
    using SCEN = Field<UsartCr3, 5>;  // smart-card mode
    using DMAR = Field<UsartCr3, 6>;  // DMA reception
    using RTSE = Field<UsartCr3, 8>;  // RTS flow control
    using CTSE = Field<UsartCr3, 9>;  // CTS flow control
};
} // namespace regs

struct USART_TypeDef {
    regs::UsartSr SR;   // 0x00
    regs::UsartDr DR;   // 0x04
    regs::UsartBrr BRR; // 0x08
    regs::UsartCr1 CR1; // 0x0C
    regs::UsartCr2 CR2; // 0x10
    regs::UsartCr3 CR3; // 0x14
};

namespace regs {
// ---------------------------------------------------------------- I2C (RM0390, 24.6)
struct I2cCr1 : Reg<I2cCr1> {
    using PE = Field<I2cCr1, 0>;        // peripheral on
    using ENGC = Field<I2cCr1, 6>;      // answer the general call
    using NOSTRETCH = Field<I2cCr1, 7>; // no clock stretching as a slave
    using START = Field<I2cCr1, 8>;     // generate a (repeated) START
    using STOP = Field<I2cCr1, 9>;      // generate a STOP after the current byte
    using ACK = Field<I2cCr1, 10>;      // acknowledge received bytes
    using POS = Field<I2cCr1, 11>;      // ACK applies to the next byte (2-byte reception)
    using SWRST = Field<I2cCr1, 15>;    // held in reset
};
struct I2cCr2 : Reg<I2cCr2> {
    using FREQ = Field<I2cCr2, 0, 6>; // peripheral clock in MHz, 2..50
};
struct I2cOar1 : Reg<I2cOar1> {
    using ADD7 = Field<I2cOar1, 1, 7>;  // own 7-bit address
    using ADD0 = Field<I2cOar1, 0>;     // bit 0 of a 10-bit own address
    using ADD10 = Field<I2cOar1, 8, 2>; // bits 9:8 of a 10-bit own address
    using KEEP1 = Field<I2cOar1, 14>;   // reserved, must be kept at 1 by software
    using ADDMODE = Field<I2cOar1, 15>; // own address is 10-bit
};
struct I2cOar2 : Reg<I2cOar2> {
    using ENDUAL = Field<I2cOar2, 0>;  // second own address answered
    using ADD2 = Field<I2cOar2, 1, 7>; // second own 7-bit address
};
struct I2cDr : Reg<I2cDr> {
    using DR = Field<I2cDr, 0, 8>; // byte to send or byte received
};
struct I2cSr1 : Reg<I2cSr1> {
    using SB = Field<I2cSr1, 0>;   // START sent (master); cleared by SR1 read + DR write
    using ADDR = Field<I2cSr1, 1>; // address acknowledged; cleared by SR1 read + SR2 read
    using BTF = Field<I2cSr1, 2>;  // byte transfer finished, clock stretched
    using RxNE = Field<I2cSr1, 6>; // a received byte waits in DR
    using TxE = Field<I2cSr1, 7>;  // DR free for the next byte
    using BERR = Field<I2cSr1, 8>; // misplaced START or STOP (rc_w0)
    using ARLO = Field<I2cSr1, 9>; // arbitration lost (rc_w0)
    using AF = Field<I2cSr1, 10>;  // acknowledge failure, a NACK (rc_w0)
};
struct I2cSr2 : Reg<I2cSr2> {
    using MSL = Field<I2cSr2, 0>;  // master mode
    using BUSY = Field<I2cSr2, 1>; // SDA or SCL low: a transfer is under way on the bus
    using TRA = Field<I2cSr2, 2>;  // transmitter
};
struct I2cCcr : Reg<I2cCcr> {
    using CCR = Field<I2cCcr, 0, 12>; // SCL high and low time in PCLK1 periods (standard mode)
    using DUTY = Field<I2cCcr, 14>;   // fast-mode duty cycle 16/9
    using F_S = Field<I2cCcr, 15>;    // fast mode
};
struct I2cTrise : Reg<I2cTrise> {
    using TRISE = Field<I2cTrise, 0, 6>; // maximum SCL rise time in PCLK1 periods, plus 1
};
} // namespace regs

struct I2C_TypeDef {
    regs::I2cCr1 CR1;     // 0x00
    regs::I2cCr2 CR2;     // 0x04
    regs::I2cOar1 OAR1;   // 0x08
    regs::I2cOar2 OAR2;   // 0x0C
    regs::I2cDr DR;       // 0x10
    regs::I2cSr1 SR1;     // 0x14
    regs::I2cSr2 SR2;     // 0x18
    regs::I2cCcr CCR;     // 0x1C
    regs::I2cTrise TRISE; // 0x20
};

namespace regs {
// ---------------------------------------------------------------- TIM2..5 (RM0390, 18.4)
struct TimCr1 : Reg<TimCr1> {
    using CEN = Field<TimCr1, 0>;    // counter on
    using DIR = Field<TimCr1, 4>;    // counts down
    using CMS = Field<TimCr1, 5, 2>; // centre-aligned mode, 0 edge-aligned
    using ARPE = Field<TimCr1, 7>;   // ARR buffered, takes effect at the update event
    using CKD = Field<TimCr1, 8, 2>; // dead-time and filter clock division
};
struct TimCr2 : Reg<TimCr2> {
    using MMS = Field<TimCr2, 4, 3>; // trigger output: 0 reset, 1 enable, 2 update ...
};
struct TimSmcr : Reg<TimSmcr> {
    using SMS = Field<TimSmcr, 0, 3>; // slave mode, 0 off: counter on the internal clock
    using TS = Field<TimSmcr, 4, 3>;  // trigger input
    using MSM = Field<TimSmcr, 7>;    // master/slave synchronisation delay
    using ECE = Field<TimSmcr, 14>;   // external clock mode 2
};
struct TimDier : Reg<TimDier> {
    using UIE = Field<TimDier, 0>; // interrupt on update
};
struct TimSr : Reg<TimSr> {
    using UIF = Field<TimSr, 0>; // update happened (rc_w0)
};
struct TimEgr : Reg<TimEgr> {
    using UG = Field<TimEgr, 0>; // force an update: reload PSC and ARR, counter to 0
};
struct TimPsc : Reg<TimPsc> {
    using PSC = Field<TimPsc, 0, 16>; // counter clock = timer clock / (PSC + 1)
};
struct TimArr : Reg<TimArr> {
    using ARR = Field<TimArr, 0, 32>; // count at which the counter restarts (TIM2 is 32-bit)
};
} // namespace regs

struct TIM_TypeDef {
    regs::TimCr1 CR1;        // 0x00
    regs::TimCr2 CR2;        // 0x04
    regs::TimSmcr SMCR;      // 0x08
    regs::TimDier DIER;      // 0x0C
    regs::TimSr SR;          // 0x10
    regs::TimEgr EGR;        // 0x14
    std::uint32_t unused[4]; // 0x18..0x24: capture/compare set-up and CNT, not used
    regs::TimPsc PSC;        // 0x28
    regs::TimArr ARR;        // 0x2C
};

namespace regs {
// ---------------------------------------------------------------- Cortex-M4 core (ARMv7-M ARM, B3.2-B3.4)
struct SysTickCtrl : Reg<SysTickCtrl> {
    using ENABLE = Field<SysTickCtrl, 0>;     // counter on
    using TICKINT = Field<SysTickCtrl, 1>;    // exception at zero
    using CLKSOURCE = Field<SysTickCtrl, 2>;  // 1: processor clock, 0: HCLK / 8
    using COUNTFLAG = Field<SysTickCtrl, 16>; // reached zero since last read
};
struct SysTickLoad : Reg<SysTickLoad> {
    using RELOAD = Field<SysTickLoad, 0, 24>; // counts per period minus 1
};
struct SysTickVal : Reg<SysTickVal> {
    using CURRENT = Field<SysTickVal, 0, 24>; // current count; any write clears it
};
struct SysTickRegs {
    SysTickCtrl CTRL;    // 0x00
    SysTickLoad LOAD;    // 0x04
    SysTickVal VAL;      // 0x08
    std::uint32_t CALIB; // 0x0C, not used
};

struct NvicIser : Reg<NvicIser> {
    using SETENA = Lane<NvicIser, 1>; // write 1: enable interrupt 32 * n + bit
};
struct NvicIcer : Reg<NvicIcer> {
    using CLRENA = Lane<NvicIcer, 1>; // write 1: disable interrupt 32 * n + bit
};
struct NvicIpr : Reg<NvicIpr> {
    using PRI = Lane<NvicIpr, 8>; // priority of interrupt 4 * n + lane; the device keeps bits 7:4
};
struct NvicRegs {
    NvicIser ISER[8]; // 0xE000E100
    std::uint32_t unused0[24];
    NvicIcer ICER[8];           // 0xE000E180
    std::uint32_t unused1[152]; // set/clear pending, active
    NvicIpr IPR[60];            // 0xE000E400
};

struct ScbAircr : Reg<ScbAircr> {
    using PRIGROUP = Field<ScbAircr, 8, 3>;  // split of priority bits into group and sub-priority
    using VECTKEY = Field<ScbAircr, 16, 16>; // 0x05FA must accompany every write
};
struct ScbShpr3 : Reg<ScbShpr3> {
    using PRI_14 = Field<ScbShpr3, 16, 8>; // PendSV priority
    using PRI_15 = Field<ScbShpr3, 24, 8>; // SysTick priority
};
struct ScbCpacr : Reg<ScbCpacr> {
    using CP10 = Field<ScbCpacr, 20, 2>; // FPU access: 3 full
    using CP11 = Field<ScbCpacr, 22, 2>; // FPU access: 3 full
};
struct ScbRegs {
    std::uint32_t CPUID;      // 0x00
    std::uint32_t ICSR;       // 0x04
    std::uint32_t VTOR;       // 0x08
    ScbAircr AIRCR;           // 0x0C
    std::uint32_t SCR;        // 0x10
    std::uint32_t CCR;        // 0x14
    std::uint32_t SHPR1;      // 0x18
    std::uint32_t SHPR2;      // 0x1C
    ScbShpr3 SHPR3;           // 0x20
    std::uint32_t unused[25]; // 0x24..0x84
    ScbCpacr CPACR;           // 0x88
};

constexpr std::uint32_t aircr_vectkey = 0x05FAu; // ARMv7-M ARM, B3.2.6
constexpr unsigned nvic_prio_bits = 4;           // STM32F4: 16 priority levels

// ---------------------------------------------------------------- layout checks
static_assert(offsetof(RccRegs, AHB1ENR) == 0x30 && offsetof(RccRegs, APB2ENR) == 0x44);
static_assert(offsetof(GPIO_TypeDef, AFR) == 0x20);
static_assert(offsetof(SyscfgRegs, EXTICR) == 0x08);
static_assert(offsetof(USART_TypeDef, CR3) == 0x14);
static_assert(offsetof(I2C_TypeDef, TRISE) == 0x20);
static_assert(offsetof(TIM_TypeDef, PSC) == 0x28 && offsetof(TIM_TypeDef, ARR) == 0x2C);
static_assert(offsetof(NvicRegs, ICER) == 0x80 && offsetof(NvicRegs, IPR) == 0x300);
static_assert(offsetof(ScbRegs, SHPR3) == 0x20 && offsetof(ScbRegs, CPACR) == 0x88);

// ---------------------------------------------------------------- blocks
template <class T>
inline T &at(std::uintptr_t a) {
    return *reinterpret_cast<T *>(a);
}
inline FlashRegs &flash() { return at<FlashRegs>(addr::flash); }
inline RccRegs &rcc() { return at<RccRegs>(addr::rcc); }
inline PwrRegs &pwr() { return at<PwrRegs>(addr::pwr); }
inline SyscfgRegs &syscfg() { return at<SyscfgRegs>(addr::syscfg); }
inline ExtiRegs &exti() { return at<ExtiRegs>(addr::exti); }
inline SysTickRegs &systick() { return at<SysTickRegs>(addr::systick); }
inline NvicRegs &nvic() { return at<NvicRegs>(addr::nvic); }
inline ScbRegs &scb() { return at<ScbRegs>(addr::scb); }

} // namespace regs
