// Cross-check of the peripheral models against the chip maker's register
// description: base addresses, register offsets, reset values (as the model
// reads after reset()), read-only bits and reserved bits. Where the file is
// wrong (checked against RM0390), the exception is listed with its reason.
//
// To check another model, add it to Chip and a row to kRows.
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registers/register_field.h"
#include "soc_test.h"
#include "tolvenor/devices/i2c_bus.h"
#include "tolvenor/mcu/exti.h"
#include "tolvenor/mcu/flash_interface.h"
#include "tolvenor/mcu/general_timer.h"
#include "tolvenor/mcu/gpio.h"
#include "tolvenor/mcu/i2c.h"
#include "tolvenor/mcu/pwr.h"
#include "tolvenor/mcu/syscfg.h"
#include "tolvenor/mcu/usart.h"
#include "tolvenor/testing/svd.h"

namespace tolvenor::mcu::testing {
namespace {

namespace svd = test_support::svd;

// Every model, freshly reset, on one bare chip.
struct Chip {
    // Members are built in declaration order, whatever the order of this list. exti takes syscfg,
    // and i2c1 takes bus and port_b, so those three must stay declared ahead of the models that
    // receive them.
    explicit Chip(Soc &soc, Rcc &rcc)
        : pwr(soc, rcc), flash(soc, rcc), syscfg(soc), exti(soc, syscfg), usart2(soc, Usart::usart2()),
          port_b(soc, 'B'), i2c1(soc, bus, port_b), tim2(soc, GeneralTimer::tim2()) {
        // One port per letter in order, so the index in the vector is the letter's distance from
        // 'A'; gpio() below relies on this.
        for (char port = 'A'; port <= 'H'; ++port) {
            gpio.push_back(std::make_unique<GpioPort>(soc, port));
        }
    }
    Pwr pwr;
    FlashInterface flash;
    Syscfg syscfg;
    Exti exti;
    Usart usart2;
    devices::I2cBus bus;
    // Serves as the port handed to i2c1. It is a separate object from gpio[1], which is the one
    // the GPIOB row checks.
    GpioPort port_b;
    I2c i2c1;
    GeneralTimer tim2;
    std::vector<std::unique_ptr<GpioPort>> gpio; // A..H: their reset values differ by port
};

// A view of one model for the comparison. It holds a reference, so the Chip or Rcc it came from
// must outlive it.
struct Model {
    const Peripheral &peripheral;
    std::span<const RegisterInfo> registers;
};

// A row holds a function rather than a model because kRows is a static table, while the models
// exist only once a test has built its Chip. svd_name is the key into the register description,
// the key into the exception and alias tables, and the suffix of the test name.
struct Row {
    const char *svd_name;
    std::function<Model(Rcc &, Chip &)> model;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a parameter instead
// of its raw bytes.
void PrintTo(const Row &row, std::ostream *os) { *os << row.svd_name; }

Model gpio(Chip &chip, char port) {
    // 'A' gives index 0 and 'H' index 7; at() throws for a letter outside the ports Chip built.
    const GpioPort &p = *chip.gpio.at(static_cast<std::size_t>(port - 'A'));
    return {p, p.registers()};
}

const Row kRows[] = {
    {"RCC",
     [](Rcc &rcc, Chip &) {
         // The RCC is the fixture's own, the same one the Soc uses as its clock tree, so it is not
         // part of Chip.
         return Model{rcc, rcc.registers()};
     }},
    {"PWR",
     [](Rcc &, Chip &c) {
         return Model{c.pwr, c.pwr.registers()};
     }},
    {"FLASH",
     [](Rcc &, Chip &c) {
         return Model{c.flash, c.flash.registers()};
     }},
    {"SYSCFG",
     [](Rcc &, Chip &c) {
         return Model{c.syscfg, c.syscfg.registers()};
     }},
    {"EXTI",
     [](Rcc &, Chip &c) {
         return Model{c.exti, c.exti.registers()};
     }},
    {"GPIOA", [](Rcc &, Chip &c) { return gpio(c, 'A'); }},
    {"GPIOB", [](Rcc &, Chip &c) { return gpio(c, 'B'); }},
    {"GPIOC", [](Rcc &, Chip &c) { return gpio(c, 'C'); }},
    {"GPIOD", [](Rcc &, Chip &c) { return gpio(c, 'D'); }},
    {"GPIOE", [](Rcc &, Chip &c) { return gpio(c, 'E'); }},
    {"GPIOF", [](Rcc &, Chip &c) { return gpio(c, 'F'); }},
    {"GPIOG", [](Rcc &, Chip &c) { return gpio(c, 'G'); }},
    {"GPIOH", [](Rcc &, Chip &c) { return gpio(c, 'H'); }},
    {"USART2",
     [](Rcc &, Chip &c) {
         return Model{c.usart2, c.usart2.registers()};
     }},
    {"I2C1",
     [](Rcc &, Chip &c) {
         return Model{c.i2c1, c.i2c1.registers()};
     }},
    {"TIM2",
     [](Rcc &, Chip &c) {
         return Model{c.tim2, c.tim2.registers()};
     }},
};

// Reset compares values, while ReadOnly and Defined compare bit masks. Missing covers a model
// register that the description lacks; the opposite case, a described register without a model,
// fails with no exception possible.
enum class Check { Reset, ReadOnly, Defined, Missing };

// Where the file disagrees with RM0390, the manual wins.
struct Exception {
    const char *peripheral;
    // For Reset, ReadOnly and Defined this is matched against the description's name, for Missing
    // against the model's name. The difference matters for registers listed in kAliases.
    const char *reg;
    Check check;
    std::uint32_t bits; // the bits that may differ
    const char *reason;
};

// The bits are the XOR of the two sides, not a value. USART2 SR: 0x000000C0 in the model ^
// 0x00C00000 in the file = 0x00C000C0. One register may need an entry per check: PLLSAIRDY, absent
// from the file, shows up both as an extra defined bit and as an extra read-only bit of RCC CR.
const Exception kExceptions[] = {
    {"RCC", "PLLCFGR", Check::Defined, 0x70000000,
     "the file has no PLLR field (bits 30:28, reset value 2), though its reset value includes it"},
    {"RCC", "CR", Check::Defined, 0x30000000,
     "the file has no PLLSAION (bit 28) and PLLSAIRDY (bit 29); RM0390 6.3.1 has both"},
    {"RCC", "CR", Check::ReadOnly, 0x20000000, "PLLSAIRDY (bit 29), missing from the file, is a read-only flag"},
    {"RCC", "APB1RSTR", Check::Defined, 0x08000000,
     "the file has no CECRST (bit 27), though its APB1ENR has CECEN; RM0390 6.3.7 has it"},
    {"RCC", "CSR", Check::ReadOnly, 0xFE000000,
     "the reset flags are read-only, cleared through RMVF (RM0390 6.3.21); the file marks them read-write"},
    // The five low-power enable registers: the file's reset values are those of the STM32F40x (CRYP, HASH, RNG,
    // Ethernet, ...; no SPDIFRX, FMPI2C1, CEC, SPI4, SAI, QUADSPI). Every low-power enable of this chip resets to 1.
    {"RCC", "AHB1LPENR", Check::Reset, 0x1E000100, "STM32F40x reset value; all enables reset to 1 (RM0390 6.3.15)"},
    {"RCC", "AHB2LPENR", Check::Reset, 0x00000070, "STM32F40x reset value; all enables reset to 1 (RM0390 6.3.16)"},
    {"RCC", "AHB3LPENR", Check::Reset, 0x00000002, "STM32F40x reset value; all enables reset to 1 (RM0390 6.3.17)"},
    {"RCC", "APB1LPENR", Check::Reset, 0x09010000, "STM32F40x reset value; all enables reset to 1 (RM0390 6.3.18)"},
    {"RCC", "APB2LPENR", Check::Reset, 0x00C02000, "STM32F40x reset value; all enables reset to 1 (RM0390 6.3.19)"},
    {"RCC", "PLLI2SCFGR", Check::Reset, 0x04000010,
     "the file gives 0x20003000, PLLI2SM = 0 and PLLI2SQ = 0, both illegal; RM0390 6.3.23 gives 0x24003010"},
    {"RCC", "PLLSAICFGR", Check::Reset, 0x20000010,
     "the file gives 0x24003000, with bit 29 outside its own fields and PLLSAIM = 0 (illegal); RM0390 6.3.24 gives "
     "0x04003010"},
    {"FLASH", "ACR", Check::Defined, 0x00000008, "LATENCY is four bits, 0 to 15 wait states (RM0390 3.8.1)"},
    {"SYSCFG", "PMC", Check::Defined, 0x00800000, "MII_RMII_SEL belongs to chips with Ethernet; this one has none"},
    {"SYSCFG", "CMPCR", Check::ReadOnly, 0x00000001, "CMP_PD is read-write: software powers the cell (RM0390 8.2.7)"},
    {"SYSCFG", "CFGR", Check::Missing, 0, "the file lacks SYSCFG_CFGR (0x2C, FMPI2C1 drive), RM0390 8.2.8"},
    {"GPIOA", "OSPEEDR", Check::Reset, 0x0C000000, "RM0390 7.4.3 gives 0x0C000000 for port A (PA13, SWDIO)"},
    {"GPIOA", "IDR", Check::Reset, 0x0000FFFF, "IDR shows the pin levels: PA13 and PA15 are pulled up at reset"},
    {"GPIOB", "IDR", Check::Reset, 0x0000FFFF, "IDR shows the pin levels: PB4 is pulled up at reset"},
    {"I2C1", "OAR1", Check::Defined, 0x00004000,
     "bit 14 must be kept at 1 by software (RM0390 24.6.3); the file gives it no field"},
    {"USART2", "SR", Check::Reset, 0x00C000C0, "the file gives 0x00C00000; RM0390 gives 0x000000C0 (TXE and TC set)"},
};

// RM0390's register names where the file uses others.
struct Alias {
    const char *peripheral, *model_name, *svd_name;
};
const Alias kAliases[] = {
    {"SYSCFG", "MEMRMP", "MEMRM"},
    // The file describes the capture/compare mode registers twice, as output-compare and input-capture views.
    {"TIM2", "CCMR1", "CCMR1_Output"},
    {"TIM2", "CCMR2", "CCMR2_Output"},
};
// Second views of a register the alias above already checks.
const Alias kSecondViews[] = {{"TIM2", "CCMR1", "CCMR1_Input"}, {"TIM2", "CCMR2", "CCMR2_Input"}};

// Without this skip, CCMR1_Input would be reported as not in the model, because CCMR1 translates
// to CCMR1_Output only.
bool second_view(std::string_view peripheral, std::string_view svd_reg) {
    for (const auto &v : kSecondViews) {
        if (v.peripheral == peripheral && v.svd_name == svd_reg) {
            return true;
        }
    }
    return false;
}

// Translates from the model's name to the description's; a name without an alias is returned
// unchanged.
std::string_view svd_name_of(std::string_view peripheral, std::string_view reg) {
    for (const auto &a : kAliases) {
        if (a.peripheral == peripheral && a.model_name == reg) {
            return a.svd_name;
        }
    }
    return reg;
}

// A single entry has to cover every differing bit; entries do not add up. With 0x30000000 listed
// for RCC CR, a difference of 0x10000000 passes, but 0x10000001 fails because bit 0 is not listed.
// Missing is asked with a difference of 0, which any mask covers.
bool excepted(std::string_view peripheral, std::string_view reg, Check check, std::uint32_t diff) {
    for (const auto &e : kExceptions) {
        if (e.peripheral == peripheral && e.reg == reg && e.check == check && (diff & ~e.bits) == 0) {
            return true;
        }
    }
    return false;
}

const std::map<std::string, svd::Peripheral> *device() {
    // The static is initialised on the first call, so the file is parsed once for all rows and the
    // returned pointer stays valid between tests. A file that cannot be opened leaves the optional
    // empty, which callers see as nullptr.
    static const auto loaded = [] {
        std::optional<std::map<std::string, svd::Peripheral>> d;
        const std::string path = svd::default_path();
        if (std::ifstream(path)) {
            d = svd::read(path);
        }
        return d;
    }();
    return loaded ? &*loaded : nullptr;
}

class SvdModelsTest : public SocTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, which is why the body can
        // dereference device() without a check.
        if (!device()) {
            GTEST_SKIP() << "register description not found (set TOLVENOR_SVD to STM32F446.svd); skipping";
        }
    }
};

TEST_P(SvdModelsTest, RegistersMatchTheRegisterDescription) {
    const Row &row = GetParam();
    const auto it = device()->find(row.svd_name);
    // Fatal, unlike the checks that follow, because the iterator is dereferenced next.
    ASSERT_NE(it, device()->end()) << row.svd_name << " is not in the register description";
    const svd::Peripheral &p = it->second;
    // Built anew for each row, so no row sees state left by another. It must be declared before m,
    // which refers into it.
    Chip chip(soc, rcc);
    const Model m = row.model(rcc, chip);
    const auto hex = mmio::hex32;

    EXPECT_EQ(m.peripheral.base(), p.base) << row.svd_name;

    // First direction, from model to description: each model register must exist there under its
    // translated name and at the same offset.
    for (const RegisterInfo &info : m.registers) {
        const svd::Register *r = p.find(svd_name_of(row.svd_name, info.name));
        if (!r) {
            if (excepted(row.svd_name, info.name, Check::Missing, 0)) {
                continue;
            }
            ADD_FAILURE() << row.svd_name << "." << info.name << ": the model has it, the description does not";
            continue;
        }
        EXPECT_EQ(info.offset, r->offset) << row.svd_name << "." << info.name << " offset";
    }

    // Second direction, from description to model: finds registers the model lacks, then compares
    // reset value and bit masks. Failures are non-fatal, so one run lists all the differences of a
    // peripheral.
    for (const svd::Register &r : p.registers) {
        if (second_view(row.svd_name, r.name)) {
            continue;
        }
        const std::string where = std::string(row.svd_name) + "." + r.name;
        const RegisterInfo *info = nullptr;
        for (const auto &i : m.registers) {
            if (svd_name_of(row.svd_name, i.name) == r.name) {
                info = &i;
            }
        }
        if (!info) {
            ADD_FAILURE() << where << " at offset " << hex(r.offset) << ": not in the model";
            continue;
        }
        // Shifting a 32-bit value by 32 is undefined, so full-width registers get their mask
        // directly. A 16-bit register gives (1 << 16) - 1 = 0xFFFF.
        const std::uint32_t size_mask = r.size_bits >= 32 ? ~0u : (1u << r.size_bits) - 1u;
        const std::uint32_t svd_reset = r.reset & size_mask;

        const std::uint32_t after_reset = m.peripheral.peek(info->offset);
        const std::uint32_t reset_diff = after_reset ^ svd_reset;
        if (reset_diff != 0 && !excepted(row.svd_name, r.name, Check::Reset, reset_diff)) {
            ADD_FAILURE() << where << ": model resets to " << hex(after_reset) << ", description says "
                          << hex(svd_reset);
        }
        // Checks the model against itself: the reset value in its register table must equal what
        // peek returns. No exception applies here, even where the description's reset value is
        // excused.
        if ((info->reset ^ after_reset) != 0) {
            ADD_FAILURE() << where << ": published reset value " << hex(info->reset) << " differs from the model's "
                          << hex(after_reset);
        }

        std::uint32_t svd_read_only = 0, svd_defined = 0;
        for (const auto &f : r.fields) {
            svd_defined |= f.mask();
            if (f.access == "read-only") {
                svd_read_only |= f.mask();
            }
        }
        // XOR catches both directions: bits only the model treats as read-only and bits only the
        // description does.
        const std::uint32_t ro_diff = info->read_only ^ svd_read_only;
        if (ro_diff != 0 && !excepted(row.svd_name, r.name, Check::ReadOnly, ro_diff)) {
            ADD_FAILURE() << where << ": read-only bits " << hex(info->read_only) << ", description says "
                          << hex(svd_read_only);
        }
        const std::uint32_t def_diff = info->defined ^ svd_defined;
        // A register described without any fields says nothing about which bits are defined, so
        // this comparison is left out for it.
        if (!r.fields.empty() && def_diff != 0 && !excepted(row.svd_name, r.name, Check::Defined, def_diff)) {
            ADD_FAILURE() << where << ": defined bits " << hex(info->defined) << ", description says "
                          << hex(svd_defined);
        }
    }
}

// GoogleTest requires the generated names to be unique and made of letters, digits or underscores,
// so each svd_name in kRows must be too.
INSTANTIATE_TEST_SUITE_P(Models, SvdModelsTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.svd_name); });

} // namespace
} // namespace tolvenor::mcu::testing
