// Byte, half-word and word accesses to every register of the models built on
// the register bank: reads return the addressed lanes, writes change only the
// addressed lanes or are refused where RM0390 rules the size out, and the
// prologue (no register, clock off) reports in one wording. A converted model
// joins by adding a row.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "fixed_clock_soc_test.h"
#include "registers/register_bank.h"
#include "tolvenor/devices/i2c_bus.h"
#include "tolvenor/mcu/exti.h"
#include "tolvenor/mcu/flash_interface.h"
#include "tolvenor/mcu/general_timer.h"
#include "tolvenor/mcu/gpio.h"
#include "tolvenor/mcu/i2c.h"
#include "tolvenor/mcu/nvic.h"
#include "tolvenor/mcu/pwr.h"
#include "tolvenor/mcu/rcc.h"
#include "tolvenor/mcu/scb.h"
#include "tolvenor/mcu/scs.h"
#include "tolvenor/mcu/syscfg.h"
#include "tolvenor/mcu/systick.h"
#include "tolvenor/mcu/usart.h"

namespace tolvenor::mcu::testing {
namespace {

class RegisterAccessTest;

struct Built {
    std::unique_ptr<Peripheral> model;
    std::span<const RegisterInfo> registers;
};

template <typename M>
Built built(std::unique_ptr<M> m) {
    const auto regs = m->registers();
    return {std::move(m), regs};
}

struct Row {
    const char *name;
    std::optional<ClockGate> gate;
    mmio::Sizes sizes; // what RM0390 allows
    std::function<Built(RegisterAccessTest &)> make;
    std::vector<std::string_view>
        reported{}; // registers whose accesses are reported by design (not modelled, read-only)
    // Data registers: a read pops and a write sends, so either may report
    // (reading with nothing received, writing with the transmitter off).
    std::vector<std::string_view> data = {};
    bool is_data(std::string_view reg) const { return std::find(data.begin(), data.end(), reg) != data.end(); }
    // Registers that take other sizes than the rest of the model, by name.
    std::function<mmio::Sizes(std::string_view)> sizes_of = {};
    // An offset without a register; the model's last word unless given.
    std::optional<std::uint32_t> hole = {};
};

bool reported(const Row &row, const RegisterInfo &r) {
    return std::ranges::find(row.reported, r.name) != row.reported.end();
}

mmio::Sizes sizes_of(const Row &row, const RegisterInfo &r) { return row.sizes_of ? row.sizes_of(r.name) : row.sizes; }

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

class RegisterAccessTest : public FixedClockSocTest, public ::testing::WithParamInterface<Row> {
public:
    Rcc rcc{events, reporter};
    std::unique_ptr<Syscfg> syscfg = std::make_unique<Syscfg>(soc);
    GpioPort port_b{soc, 'B'};
    devices::I2cBus i2c_bus;
    // The blocks the System Control Space passes its accesses to.
    Nvic nvic{reporter};
    Scb scb{reporter, nvic, [] { return 0u; }};
    SysTick systick{events, reporter, clocks, nvic};
};

// ARMv7-M ARM B3: the priority bytes take byte accesses, the rest of the SCS words.
mmio::Sizes scs_sizes(std::string_view name) {
    return name.starts_with("IPR") || name.starts_with("SHPR") ? mmio::Sizes::Any : mmio::Sizes::Word;
}

const Row kRows[] = {
    {"PWR", ClockGate::PWR, mmio::Sizes::HalfWordOrWord,
     [](RegisterAccessTest &t) { return built(std::make_unique<Pwr>(t.soc, t.rcc)); }},
    {"FLASH", std::nullopt, mmio::Sizes::Any,
     [](RegisterAccessTest &t) { return built(std::make_unique<FlashInterface>(t.soc, t.rcc)); }},
    {"SYSCFG", ClockGate::SYSCFG, mmio::Sizes::Word,
     [](RegisterAccessTest &t) { return built(std::make_unique<Syscfg>(t.soc)); }},
    {"EXTI", std::nullopt, mmio::Sizes::Word,
     [](RegisterAccessTest &t) { return built(std::make_unique<Exti>(t.soc, *t.syscfg)); }},
    {"TIM2",
     ClockGate::TIM2,
     mmio::Sizes::HalfWordOrWord,
     [](RegisterAccessTest &t) { return built(std::make_unique<GeneralTimer>(t.soc, GeneralTimer::tim2())); },
     {"DMAR"}},
    {"GPIOA",
     ClockGate::GPIOA,
     mmio::Sizes::Any,
     [](RegisterAccessTest &t) { return built(std::make_unique<GpioPort>(t.soc, 'A')); },
     {"IDR"}},
    {"RCC", std::nullopt, mmio::Sizes::Any,
     [](RegisterAccessTest &t) { return built(std::make_unique<Rcc>(t.events, t.reporter)); }},
    {"USART2",
     ClockGate::USART2,
     mmio::Sizes::HalfWordOrWord,
     [](RegisterAccessTest &t) { return built(std::make_unique<Usart>(t.soc, Usart::usart2())); },
     {},
     {"DR"}},
    {"I2C1",
     ClockGate::I2C1,
     mmio::Sizes::HalfWordOrWord,
     [](RegisterAccessTest &t) { return built(std::make_unique<I2c>(t.soc, t.i2c_bus, t.port_b)); },
     {},
     {"DR"}},
    {"NVIC",
     std::nullopt,
     mmio::Sizes::Word,
     [](RegisterAccessTest &t) { return built(std::make_unique<Nvic>(t.reporter)); },
     {},
     {},
     scs_sizes},
    {"SCB",
     std::nullopt,
     mmio::Sizes::Word,
     [](RegisterAccessTest &t) { return built(std::make_unique<Scb>(t.reporter, t.nvic, [] { return 0u; })); },
     {},
     {},
     scs_sizes,
     0x8C},
    {"SysTick",
     std::nullopt,
     mmio::Sizes::Word,
     [](RegisterAccessTest &t) { return built(std::make_unique<SysTick>(t.events, t.reporter, t.clocks, t.nvic)); },
     {},
     {},
     {},
     0x10},
    {"SCS", std::nullopt, mmio::Sizes::Word,
     [](RegisterAccessTest &t) {
         return built(std::make_unique<SystemControlSpace>(t.reporter, t.nvic, t.scb, t.systick));
     }},
};

struct Access {
    unsigned size;
    std::uint32_t lane; // byte offset inside the register
};
constexpr Access kAccesses[] = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 2}, {4, 0}};

std::string where(const RegisterInfo &r, Access a) {
    return std::string(r.name) + " +" + std::to_string(a.lane) + " size " + std::to_string(a.size);
}

TEST_P(RegisterAccessTest, ReadsReturnTheAddressedLanes) {
    const Row &row = GetParam();
    Built b = row.make(*this);
    for (const RegisterInfo &r : b.registers) {
        for (Access a : kAccesses) {
            if (reported(row, r)) {
                continue;
            }
            const std::uint32_t word = b.model->peek(r.offset);
            EXPECT_EQ(b.model->read(r.offset + a.lane, a.size), mmio::extract(word, a.lane, a.size)) << where(r, a);
            if (row.is_data(r.name)) {
                reporter.entries.clear();
            }
        }
    }
    expect_no_reports();
}

TEST_P(RegisterAccessTest, WritesChangeOnlyTheAddressedLanesOrAreRefused) {
    const Row &row = GetParam();
    Built b = row.make(*this);
    for (const RegisterInfo &r : b.registers) {
        for (Access a : kAccesses) {
            b.model->reset();
            reporter.entries.clear();
            const std::uint32_t before = b.model->peek(r.offset);
            // Writing back what a register reads changes nothing and raises nothing, at any allowed size...
            b.model->write(r.offset + a.lane, mmio::extract(before, a.lane, a.size), a.size);
            if (!mmio::allows(sizes_of(row, r), a.size)) {
                EXPECT_EQ(b.model->peek(r.offset), before) << where(r, a);
                ASSERT_EQ(reporter.entries.size(), 1u) << where(r, a) << "\n" << reporter.all();
                EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, std::string(row.name) + ": " +
                                                                      (a.size == 1 ? "byte" : "half-word") +
                                                                      " write to " + std::string(r.name)))
                    << reporter.all();
                continue;
            }
            // A key write is reported whatever its value (AIRCR's too, without its key);
            // a data register write sends.
            if (r.name != "KEYR" && r.name != "OPTKEYR" && r.name != "AIRCR" && !reported(row, r) &&
                !row.is_data(r.name)) {
                EXPECT_EQ(b.model->peek(r.offset), before) << where(r, a);
                EXPECT_TRUE(reporter.entries.empty()) << where(r, a) << "\n" << reporter.all();
            }
            // ...and setting every writable bit of the lanes leaves the other lanes as they were.
            const std::uint32_t other_lanes = ~(mmio::size_mask(a.size) << mmio::lane_shift(a.lane));
            b.model->write(r.offset + a.lane, ~0u & mmio::size_mask(a.size), a.size);
            EXPECT_EQ(b.model->peek(r.offset) & other_lanes, before & other_lanes) << where(r, a);
        }
    }
}

TEST_P(RegisterAccessTest, AccessesWithoutARegisterOrClockAreReported) {
    const Row &row = GetParam();
    Built b = row.make(*this);
    const std::string name = row.name;
    const std::uint32_t nowhere = row.hole.value_or(b.model->size() - 4);
    EXPECT_EQ(b.model->read(nowhere + 2, 2), 0u);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured,
                             name + ": read at offset " + mmio::hex32(nowhere + 2) + ", where there is no register"));
    b.model->write(nowhere, 1, 4);
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured,
                             name + ": write at offset " + mmio::hex32(nowhere) + ", where there is no register"));
    EXPECT_FALSE(b.model->read_is_stable(nowhere));
    if (!row.gate) {
        return;
    }

    reporter.entries.clear();
    clocks.off.insert(*row.gate);
    const RegisterInfo &first = b.registers.front();
    const std::uint32_t before = b.model->peek(first.offset);
    EXPECT_EQ(b.model->read(first.offset, 4), 0u);
    b.model->write(first.offset, ~before, 4);
    EXPECT_EQ(b.model->peek(first.offset), before);
    EXPECT_FALSE(b.model->read_is_stable(first.offset));
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured,
                             name + ": read of " + std::string(first.name) + " while its clock is off"));
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured,
                             name + ": write to " + std::string(first.name) + " while its clock is off"));
    EXPECT_EQ(reporter.entries.size(), 2u) << reporter.all();
}

INSTANTIATE_TEST_SUITE_P(Models, RegisterAccessTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvenor::mcu::testing
