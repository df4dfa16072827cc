// Our register map (Drivers/Inc/stm32f446_regs.h) checked against the chip
// maker's SVD description: every peripheral base, register address and field
// position and width the map declares. The SVD is not part of a clone; the
// test skips when it cannot find it. The core's registers (SysTick, NVIC,
// SCB) are not in the SVD and are checked against the ARMv7-M addresses.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stm32f446_regs.h"
#include "stm32f4xx_hal_def.h"
#include "tolvenor/testing/svd.h"

namespace {

using namespace regs;

// ---------------------------------------------------------------- typing
template <class R, class F>
concept Settable = requires(R &r, F f) { r.set(f); };
// Like Settable, this only asks whether the call would compile; nothing is executed, so the checks
// below cost no run time and fail the build rather than a test.
template <class R, class F>
concept Writable = requires(R &r, F f) { r.write(f); };
// The field is a template argument here, not a value, so the concept has to spell out read<F>().
// The word template is needed because R is a dependent type.
template <class R, class F>
concept Readable = requires(R &r) { r.template read<F>(); };

// A field goes only into its own register.
static_assert(Settable<I2cCr1, I2cCr1::START> && !Settable<I2cCr1, I2cCcr::CCR>);
// write() is held to the same rule as set(): a field of another register is refused at compile
// time even when both registers belong to the same I2C block.
static_assert(Writable<I2cCcr, I2cCcr::CCR> && !Writable<I2cCcr, I2cCr1::STOP>);
static_assert(Readable<I2cSr2, I2cSr2::BUSY> && !Readable<I2cSr1, I2cSr2::BUSY>);
// The same rule holds for fields repeated once per pin.
static_assert(Settable<GpioModer, GpioModer::MODER> && !Settable<GpioOspeedr, GpioModer::MODER>);
// Same position and width in two registers still makes two types.
static_assert(!Settable<UsartCr3, UsartSr::PE>);

// ---------------------------------------------------------------- the SVD
namespace svd = tolvenor::test_support::svd;
using Svd = std::map<std::string, svd::Peripheral>;

// ---------------------------------------------------------------- our map
struct FieldRow {
    std::string name;
    // pos is the field's lowest bit, compared with the SVD's lsb; width is in bits.
    unsigned pos, width;
};
// One register as our map has it. The peripheral, register and field names are the keys looked up
// in the SVD, so they must be spelled as the SVD spells them, whatever our own types are called.
struct RegRow {
    std::string peripheral, reg;
    // Absolute address: block base plus the member's offset in our struct.
    std::uintptr_t address;
    std::vector<FieldRow> fields;
};

// The field type's own name becomes the lookup key: FIELD(PwrCr, VOS) gives {"VOS",
// PwrCr::VOS::pos, PwrCr::VOS::width}. Renaming a field type in the map therefore also changes the
// name searched for in the SVD.
#define FIELD(R, N)                                                                                                    \
    FieldRow { #N, R::N::pos, R::N::width }

// Lanes first..first+count-1, named prefix<n>, lane n at (n - first) * width.
template <class L>
std::vector<FieldRow> lanes(const std::string &prefix, unsigned first, unsigned count) {
    // Lane numbers may carry on from an earlier register while the bits start again at 0, which is
    // why the position uses n - first. With first 8 and 4-bit lanes, lane 8 sits at bit 0 and lane
    // 15 at bit 28.
    std::vector<FieldRow> out;
    for (unsigned n = first; n < first + count; ++n) {
        out.push_back({prefix + std::to_string(n), (n - first) * L::width, L::width});
    }
    return out;
}

// Builds the table the SVD test walks. Addresses come from the map's own base constants and
// offsetof, so a missing or misplaced member in a register struct shows up as a wrong address.
// Only what is listed here gets compared: a register or field added to the map needs an entry of
// its own.
std::vector<RegRow> our_map() {
    std::vector<RegRow> rows = {
        {"FLASH",
         "ACR",
         addr::flash + offsetof(FlashRegs, ACR),
         {FIELD(FlashAcr, LATENCY), FIELD(FlashAcr, PRFTEN), FIELD(FlashAcr, ICEN), FIELD(FlashAcr, DCEN)}},
        {"RCC",
         "CR",
         addr::rcc + offsetof(RccRegs, CR),
         {FIELD(RccCr, HSION), FIELD(RccCr, HSIRDY), FIELD(RccCr, HSEON), FIELD(RccCr, HSERDY), FIELD(RccCr, HSEBYP),
          FIELD(RccCr, PLLON), FIELD(RccCr, PLLRDY)}},
        {"RCC",
         "PLLCFGR",
         addr::rcc + offsetof(RccRegs, PLLCFGR),
         {FIELD(RccPllcfgr, PLLM), FIELD(RccPllcfgr, PLLN), FIELD(RccPllcfgr, PLLP), FIELD(RccPllcfgr, PLLSRC),
          FIELD(RccPllcfgr, PLLQ), FIELD(RccPllcfgr, PLLR)}},
        {"RCC",
         "CFGR",
         addr::rcc + offsetof(RccRegs, CFGR),
         {FIELD(RccCfgr, SW), FIELD(RccCfgr, SWS), FIELD(RccCfgr, HPRE), FIELD(RccCfgr, PPRE1), FIELD(RccCfgr, PPRE2)}},
        {"RCC",
         "AHB1ENR",
         addr::rcc + offsetof(RccRegs, AHB1ENR),
         {FIELD(RccAhb1enr, GPIOAEN), FIELD(RccAhb1enr, GPIOBEN), FIELD(RccAhb1enr, GPIOCEN),
          FIELD(RccAhb1enr, GPIOHEN)}},
        {"RCC",
         "APB1ENR",
         addr::rcc + offsetof(RccRegs, APB1ENR),
         {FIELD(RccApb1enr, TIM2EN), FIELD(RccApb1enr, USART2EN), FIELD(RccApb1enr, I2C1EN), FIELD(RccApb1enr, PWREN)}},
        {"RCC", "APB2ENR", addr::rcc + offsetof(RccRegs, APB2ENR), {FIELD(RccApb2enr, SYSCFGEN)}},
        {"PWR", "CR", addr::pwr + offsetof(PwrRegs, CR), {FIELD(PwrCr, VOS)}},
        {"EXTI", "IMR", addr::exti + offsetof(ExtiRegs, IMR), lanes<ExtiImr::MR>("MR", 0, 23)},
        {"EXTI", "EMR", addr::exti + offsetof(ExtiRegs, EMR), lanes<ExtiEmr::MR>("MR", 0, 23)},
        {"EXTI", "RTSR", addr::exti + offsetof(ExtiRegs, RTSR), lanes<ExtiRtsr::TR>("TR", 0, 23)},
        {"EXTI", "FTSR", addr::exti + offsetof(ExtiRegs, FTSR), lanes<ExtiFtsr::TR>("TR", 0, 23)},
        {"USART2",
         "SR",
         addr::usart2 + offsetof(USART_TypeDef, SR),
         {FIELD(UsartSr, PE), FIELD(UsartSr, FE), FIELD(UsartSr, NF), FIELD(UsartSr, ORE), FIELD(UsartSr, RXNE),
          FIELD(UsartSr, TC), FIELD(UsartSr, TXE)}},
        {"USART2", "DR", addr::usart2 + offsetof(USART_TypeDef, DR), {FIELD(UsartDr, DR)}},
        {"USART2",
         "BRR",
         addr::usart2 + offsetof(USART_TypeDef, BRR),
         {FIELD(UsartBrr, DIV_Fraction), FIELD(UsartBrr, DIV_Mantissa)}},
        {"USART2",
         "CR1",
         addr::usart2 + offsetof(USART_TypeDef, CR1),
         {FIELD(UsartCr1, RE), FIELD(UsartCr1, TE), FIELD(UsartCr1, RXNEIE), FIELD(UsartCr1, TCIE),
          FIELD(UsartCr1, TXEIE), FIELD(UsartCr1, PEIE), FIELD(UsartCr1, PS), FIELD(UsartCr1, PCE), FIELD(UsartCr1, M),
          FIELD(UsartCr1, UE), FIELD(UsartCr1, OVER8)}},
        {"USART2",
         "CR2",
         addr::usart2 + offsetof(USART_TypeDef, CR2),
         {FIELD(UsartCr2, CLKEN), FIELD(UsartCr2, STOP), FIELD(UsartCr2, LINEN)}},
        {"USART2",
         "CR3",
         addr::usart2 + offsetof(USART_TypeDef, CR3),
         {FIELD(UsartCr3, EIE), FIELD(UsartCr3, IREN), FIELD(UsartCr3, HDSEL), FIELD(UsartCr3, SCEN),
          FIELD(UsartCr3, DMAR), FIELD(UsartCr3, RTSE), FIELD(UsartCr3, CTSE)}},
        {"I2C1",
         "CR1",
         addr::i2c1 + offsetof(I2C_TypeDef, CR1),
         {FIELD(I2cCr1, PE), FIELD(I2cCr1, ENGC), FIELD(I2cCr1, NOSTRETCH), FIELD(I2cCr1, START), FIELD(I2cCr1, STOP),
          FIELD(I2cCr1, ACK), FIELD(I2cCr1, POS), FIELD(I2cCr1, SWRST)}},
        {"I2C1", "CR2", addr::i2c1 + offsetof(I2C_TypeDef, CR2), {FIELD(I2cCr2, FREQ)}},
        {"I2C1",
         "OAR1",
         addr::i2c1 + offsetof(I2C_TypeDef, OAR1),
         {FIELD(I2cOar1, ADD0), FIELD(I2cOar1, ADD7), FIELD(I2cOar1, ADD10), FIELD(I2cOar1, KEEP1),
          FIELD(I2cOar1, ADDMODE)}},
        {"I2C1", "OAR2", addr::i2c1 + offsetof(I2C_TypeDef, OAR2), {FIELD(I2cOar2, ENDUAL), FIELD(I2cOar2, ADD2)}},
        {"I2C1", "DR", addr::i2c1 + offsetof(I2C_TypeDef, DR), {FIELD(I2cDr, DR)}},
        {"I2C1",
         "SR1",
         addr::i2c1 + offsetof(I2C_TypeDef, SR1),
         {FIELD(I2cSr1, SB), FIELD(I2cSr1, ADDR), FIELD(I2cSr1, BTF), FIELD(I2cSr1, RxNE), FIELD(I2cSr1, TxE),
          FIELD(I2cSr1, BERR), FIELD(I2cSr1, ARLO), FIELD(I2cSr1, AF)}},
        {"I2C1",
         "SR2",
         addr::i2c1 + offsetof(I2C_TypeDef, SR2),
         {FIELD(I2cSr2, MSL), FIELD(I2cSr2, BUSY), FIELD(I2cSr2, TRA)}},
        {"I2C1",
         "CCR",
         addr::i2c1 + offsetof(I2C_TypeDef, CCR),
         {FIELD(I2cCcr, CCR), FIELD(I2cCcr, DUTY), FIELD(I2cCcr, F_S)}},
        {"I2C1", "TRISE", addr::i2c1 + offsetof(I2C_TypeDef, TRISE), {FIELD(I2cTrise, TRISE)}},
        {"TIM2",
         "CR1",
         addr::tim2 + offsetof(TIM_TypeDef, CR1),
         {FIELD(TimCr1, CEN), FIELD(TimCr1, DIR), FIELD(TimCr1, CMS), FIELD(TimCr1, ARPE), FIELD(TimCr1, CKD)}},
        {"TIM2", "CR2", addr::tim2 + offsetof(TIM_TypeDef, CR2), {FIELD(TimCr2, MMS)}},
        {"TIM2",
         "SMCR",
         addr::tim2 + offsetof(TIM_TypeDef, SMCR),
         {FIELD(TimSmcr, SMS), FIELD(TimSmcr, TS), FIELD(TimSmcr, MSM), FIELD(TimSmcr, ECE)}},
        {"TIM2", "DIER", addr::tim2 + offsetof(TIM_TypeDef, DIER), {FIELD(TimDier, UIE)}},
        {"TIM2", "SR", addr::tim2 + offsetof(TIM_TypeDef, SR), {FIELD(TimSr, UIF)}},
        {"TIM2", "EGR", addr::tim2 + offsetof(TIM_TypeDef, EGR), {FIELD(TimEgr, UG)}},
        {"TIM2", "PSC", addr::tim2 + offsetof(TIM_TypeDef, PSC), {FIELD(TimPsc, PSC)}},
        {"TIM2", "ARR", addr::tim2 + offsetof(TIM_TypeDef, ARR), {FIELD(TimArr, ARR)}},
    };
    // The names count EXTICR from 1 while our array counts from 0. For i = 2 the row is EXTICR3,
    // two elements into the array, holding EXTI8 to EXTI11 with EXTI8 in the lowest lane.
    for (unsigned i = 0; i < 4; ++i) {
        const unsigned first = 4 * i;
        rows.push_back({"SYSCFG", "EXTICR" + std::to_string(i + 1),
                        addr::syscfg + offsetof(SyscfgRegs, EXTICR) + i * sizeof(SyscfgExticr),
                        lanes<SyscfgExticr::EXTI>("EXTI", first, 4)});
    }
    const std::pair<const char *, std::uintptr_t> ports[] = {
        {"GPIOA", addr::gpioa}, {"GPIOB", addr::gpiob}, {"GPIOC", addr::gpioc}, {"GPIOH", addr::gpioh}};
    // The ports share one struct, so only the base differs between them; each port adds the same
    // nine rows.
    for (const auto &[name, base] : ports) {
        rows.push_back({name, "MODER", base + offsetof(GPIO_TypeDef, MODER), lanes<GpioModer::MODER>("MODER", 0, 16)});
        rows.push_back({name, "OTYPER", base + offsetof(GPIO_TypeDef, OTYPER), lanes<GpioOtyper::OT>("OT", 0, 16)});
        rows.push_back(
            {name, "OSPEEDR", base + offsetof(GPIO_TypeDef, OSPEEDR), lanes<GpioOspeedr::OSPEEDR>("OSPEEDR", 0, 16)});
        rows.push_back({name, "PUPDR", base + offsetof(GPIO_TypeDef, PUPDR), lanes<GpioPupdr::PUPDR>("PUPDR", 0, 16)});
        // IDR and ODR are one field each in our map, not sixteen lanes. An SVD that lists IDR0,
        // IDR1 and so on still matches, through the bit-by-bit branch of compare_field.
        rows.push_back({name, "IDR", base + offsetof(GPIO_TypeDef, IDR), {FIELD(GpioIdr, IDR)}});
        rows.push_back({name, "ODR", base + offsetof(GPIO_TypeDef, ODR), {FIELD(GpioOdr, ODR)}});
        // BS and BR are whole fields too; when the SVD splits them, bit b of BR is looked up as BR
        // followed by b, at BR's pos + b.
        rows.push_back({name, "BSRR", base + offsetof(GPIO_TypeDef, BSRR), {FIELD(GpioBsrr, BS), FIELD(GpioBsrr, BR)}});
        // Our struct holds the two alternate-function registers as the array AFR, where the row
        // names AFRL and AFRH separately. AFRL is element 0 and covers pins 0 to 7.
        rows.push_back({name, "AFRL", base + offsetof(GPIO_TypeDef, AFR), lanes<GpioAfr::AF>("AFRL", 0, 8)});
        // Element 1 of AFR, one GpioAfr further on. Its lanes are named for pins 8 to 15, but
        // their positions begin again at bit 0.
        rows.push_back(
            {name, "AFRH", base + offsetof(GPIO_TypeDef, AFR) + sizeof(GpioAfr), lanes<GpioAfr::AF>("AFRH", 8, 8)});
    }
    return rows;
}

// Where this SVD and RM0390 disagree, or the SVD leaves a field out, the
// manual wins; our map is checked against the manual's value instead.
struct Exception {
    // Matched as a whole string against the name the test builds, so an entry covers one field of
    // one named peripheral. An entry that matches no field has no effect, and that field is
    // compared with the SVD as usual.
    const char *where; // peripheral.register.field
    unsigned pos, width;
    // Printed when the field differs from the values given here.
    const char *why;
};
// A field listed here is checked against these numbers alone; the SVD's entry for it is not
// consulted. Its register must still be in the SVD at the right address.
constexpr Exception exceptions[] = {
    {"RCC.PLLCFGR.PLLR", 28, 3, "absent from this SVD; RM0390 6.3.2 gives PLLR at bits 30:28"},
    {"FLASH.ACR.LATENCY", 0, 4, "SVD gives 3 bits; RM0390 3.8.1 gives LATENCY[3:0]"},
    {"I2C1.OAR1.KEEP1", 14, 1, "reserved bit the SVD omits; RM0390 24.6.3: kept at 1 by software"},
};

// A field of ours matches the SVD when the SVD has it whole, or split into
// one-bit fields NAME0.., or into NAME_L and NAME_H halves.
std::string compare_field(const svd::Register &reg, const FieldRow &f) {
    // An empty result means a match; otherwise the text says what differs, and the test prints it
    // by comparing the result with an empty string.
    std::ostringstream why;
    // A field found under its full name settles the matter: a wrong position or width is reported
    // and the split forms are not tried.
    if (const svd::Field *whole = reg.find(f.name)) {
        if (whole->lsb != f.pos || whole->width != f.width) {
            why << f.name << ": ours " << f.pos << "/" << f.width << ", SVD " << whole->lsb << "/" << whole->width;
        }
        return why.str();
    }
    // NAME0 is what marks a field as split into bits. Each bit must then be present, one bit wide
    // and in sequence: a field at 6 with width 9 needs NAME0 at 6 through NAME8 at 14.
    if (reg.find(f.name + "0") != nullptr) {
        for (unsigned b = 0; b < f.width; ++b) {
            const svd::Field *bit = reg.find(f.name + std::to_string(b));
            if (bit == nullptr || bit->lsb != f.pos + b || bit->width != 1) {
                why << f.name << ": bit " << b << " not at " << f.pos + b << " in the SVD";
                return why.str();
            }
        }
        // Looks one bit past our width. Without this a field declared too narrow would pass, since
        // every bit it does cover is in place; for width 9, a NAME9 in the SVD is a mismatch.
        if (reg.find(f.name + std::to_string(f.width)) != nullptr) {
            why << f.name << ": the SVD has more than " << f.width << " bits";
        }
        return why.str();
    }
    const svd::Field *lo = reg.find(f.name + "_L");
    const svd::Field *hi = reg.find(f.name + "_H");
    // The low half must start at our position, the high half must follow it without a gap, and
    // together they must fill our width: a 32-bit field at 0 matches 16-bit halves at 0 and 16.
    if (lo != nullptr && hi != nullptr) {
        if (lo->lsb != f.pos || hi->lsb != lo->lsb + lo->width || lo->width + hi->width != f.width) {
            why << f.name << ": halves do not make " << f.pos << "/" << f.width;
        }
        return why.str();
    }
    // Also reached when the SVD has only one of the two halves.
    return f.name + ": not in the SVD";
}

// The SVD is read once and shared by the tests of this fixture. SetUpTestSuite only stores the
// outcome in the static members; SetUp then turns it into a skip or a failure for each test.
class RegisterMapAgainstSvd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string path = svd::default_path();
        // The temporary stream only probes whether the file can be opened; svd::read is given the
        // path, not this stream.
        if (!std::ifstream(path)) {
            skip_reason_ = "register description not found at " + path +
                           " (set TOLVENOR_SVD to the STM32F446 SVD file to run this check)";
            return;
        }
        try {
            svd_ = svd::read(path);
        } catch (const std::exception &e) {
            // Kept as text so that each test fails with the parser's message instead of the
            // exception escaping the suite's set-up.
            parse_error_ = e.what();
        }
    }

    void SetUp() override {
        // This has to come first: with no file svd_ is empty as well, and the last assertion would
        // turn the intended skip into a failure. A skip or a fatal failure here keeps the test
        // body from running.
        if (!skip_reason_.empty()) {
            GTEST_SKIP() << skip_reason_;
        }
        ASSERT_TRUE(parse_error_.empty()) << parse_error_;
        // Catches a file that parsed without an exception but yielded nothing.
        ASSERT_FALSE(svd_.empty()) << "no peripherals read from " << svd::default_path();
    }

    static inline std::string skip_reason_;
    static inline std::string parse_error_;
    static inline Svd svd_;
};

TEST_F(RegisterMapAgainstSvd, EveryRegisterAddressAndFieldMatches) {
    for (const RegRow &row : our_map()) {
        const std::string where = row.peripheral + "." + row.reg;
        SCOPED_TRACE(where);
        auto p = svd_.find(row.peripheral);
        // Fatal, because p is dereferenced next; it ends the whole test, so later rows go
        // unchecked. Address and field mismatches below are non-fatal and are gathered over the
        // whole map.
        ASSERT_NE(p, svd_.end()) << "peripheral not in the SVD";
        const svd::Register *r = p->second.find(row.reg);
        ASSERT_NE(r, nullptr) << "register not in the SVD";
        // The SVD gives a peripheral base and a register offset, so their sum is what our absolute
        // address must equal.
        EXPECT_EQ(row.address, p->second.base + r->offset) << std::hex << "ours 0x" << row.address;
        for (const FieldRow &f : row.fields) {
            const std::string full = where + "." + f.name;
            const Exception *ex = nullptr;
            for (const auto &e : exceptions) {
                if (full == e.where) {
                    // Points into the namespace-level exceptions array, so it stays valid after
                    // the search loop ends.
                    ex = &e;
                }
            }
            if (ex != nullptr) {
                // For FLASH.ACR.LATENCY this demands position 0 and width 4, where the SVD's 3
                // bits would make compare_field report a mismatch.
                EXPECT_EQ(f.pos, ex->pos) << full << " (" << ex->why << ")";
                EXPECT_EQ(f.width, ex->width) << full << " (" << ex->why << ")";
            } else {
                EXPECT_EQ(compare_field(*r, f), "") << full;
            }
        }
    }
}

// The instances the API headers name point at the same blocks.
TEST_F(RegisterMapAgainstSvd, ApiHeaderInstancesAreTheSvdBases) {
    // The pointers are compared as plain numbers and never read through, so the test runs on a
    // host without these devices. TIM3 is checked only here; our_map has no rows for it.
    const std::pair<const char *, std::uintptr_t> instances[] = {
        {"GPIOA", reinterpret_cast<std::uintptr_t>(GPIOA)},   {"GPIOB", reinterpret_cast<std::uintptr_t>(GPIOB)},
        {"GPIOC", reinterpret_cast<std::uintptr_t>(GPIOC)},   {"GPIOH", reinterpret_cast<std::uintptr_t>(GPIOH)},
        {"USART2", reinterpret_cast<std::uintptr_t>(USART2)}, {"I2C1", reinterpret_cast<std::uintptr_t>(I2C1)},
        {"TIM2", reinterpret_cast<std::uintptr_t>(TIM2)},     {"TIM3", reinterpret_cast<std::uintptr_t>(TIM3)},
    };
    for (const auto &[name, address] : instances) {
        // Guards the at() below, which throws for a missing key.
        ASSERT_TRUE(svd_.count(name)) << name;
        EXPECT_EQ(address, svd_.at(name).base) << name;
    }
    // The GPIO port code used for EXTI routing assumes evenly spaced ports.
    EXPECT_EQ(svd_.at("GPIOH").base, addr::gpioa + 7 * addr::gpio_stride);
}

// The core's registers are not in the SVD: ARMv7-M ARM, B3.2 (SCB), B3.3
// (SysTick), B3.4 (NVIC).
TEST(RegisterMapCore, AddressesAndFieldsFollowTheArchitecture) {
    // This test does not use the SVD fixture, so it runs even when the description file is absent.
    // Here ours is computed from the map and arch is written out as a literal, so the two sides
    // cannot share a mistake in the map.
    struct Row {
        const char *name;
        std::uintptr_t ours, arch;
    };
    const Row addresses[] = {
        {"SYST_CSR", addr::systick + offsetof(SysTickRegs, CTRL), 0xE000E010},
        {"SYST_RVR", addr::systick + offsetof(SysTickRegs, LOAD), 0xE000E014},
        {"SYST_CVR", addr::systick + offsetof(SysTickRegs, VAL), 0xE000E018},
        {"NVIC_ISER0", addr::nvic + offsetof(NvicRegs, ISER), 0xE000E100},
        {"NVIC_ICER0", addr::nvic + offsetof(NvicRegs, ICER), 0xE000E180},
        {"NVIC_IPR0", addr::nvic + offsetof(NvicRegs, IPR), 0xE000E400},
        {"AIRCR", addr::scb + offsetof(ScbRegs, AIRCR), 0xE000ED0C},
        {"SHPR3", addr::scb + offsetof(ScbRegs, SHPR3), 0xE000ED20},
        {"CPACR", addr::scb + offsetof(ScbRegs, CPACR), 0xE000ED88},
    };
    for (const Row &r : addresses) {
        EXPECT_EQ(r.ours, r.arch) << r.name;
    }
    // Paired by index with arch below: both lists need the same fields in the same order, as the
    // loop takes its length from this one and the names are not compared.
    const FieldRow fields[] = {FIELD(SysTickCtrl, ENABLE),    FIELD(SysTickCtrl, TICKINT),
                               FIELD(SysTickCtrl, CLKSOURCE), FIELD(SysTickCtrl, COUNTFLAG),
                               FIELD(SysTickLoad, RELOAD),    FIELD(ScbAircr, PRIGROUP),
                               FIELD(ScbAircr, VECTKEY),      FIELD(ScbShpr3, PRI_15),
                               FIELD(ScbCpacr, CP10),         FIELD(ScbCpacr, CP11)};
    // Name, lowest bit and width. The name only labels a failure.
    const FieldRow arch[] = {{"ENABLE", 0, 1},  {"TICKINT", 1, 1},  {"CLKSOURCE", 2, 1}, {"COUNTFLAG", 16, 1},
                             {"RELOAD", 0, 24}, {"PRIGROUP", 8, 3}, {"VECTKEY", 16, 16}, {"PRI_15", 24, 8},
                             {"CP10", 20, 2},   {"CP11", 22, 2}};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        EXPECT_EQ(fields[i].pos, arch[i].pos) << arch[i].name;
        EXPECT_EQ(fields[i].width, arch[i].width) << arch[i].name;
    }
    // Each interrupt's priority is one byte; 97 device interrupts fit in IPR.
    EXPECT_EQ(NvicIpr::PRI::width, 8u);
    // Four one-byte priorities fit in each 32-bit IPR word, so 97 interrupts need at least 25
    // words: 24 would hold 96, 25 hold 100. The temporary NvicRegs serves only to give the array's
    // length.
    EXPECT_GE(std::size(NvicRegs{}.IPR) * 4, 97u);
}

} // namespace
