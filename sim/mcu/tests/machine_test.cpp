// The machine core on tiny guest programs (images/*.s, assembled at build
// time): SysTick timing, exception entry and return keeping the interrupted
// registers, HardFault on an unmapped read, polling skip equivalence, and
// the FPU's access control (CPACR).
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include "core/machine_debug.h"
#include "peripherals/scb_registers.h"
#include "tolvenor/mcu/elf_image.h"
#include "tolvenor/mcu/machine.h"

namespace tolvenor::mcu {
namespace {

#if defined(TOLVENOR_CORE_PROBE_ELF) && defined(TOLVENOR_FPU_PROBE_ELF)

const ElfImage &core_probe() {
    static const ElfImage image = ElfImage::load(TOLVENOR_CORE_PROBE_ELF);
    return image;
}

const ElfImage &fpu_probe() {
    static const ElfImage image = ElfImage::load(TOLVENOR_FPU_PROBE_ELF);
    return image;
}

std::uint32_t address_of(const ElfImage &image, std::string_view name) {
    const auto s = image.symbol(name);
    EXPECT_TRUE(s) << name;
    return s ? s->address : 0;
}

constexpr std::uint32_t kPolled = 0x40000000; // the register core_probe.s polls while it waits
constexpr std::uint32_t kScb = 0xE000ED00;
constexpr std::uint32_t kCfsr = kScb + scb::CFSR::offset, kHfsr = kScb + scb::HFSR::offset,
                        kBfar = kScb + scb::BFAR::offset;

class FixedClocks final : public ClockTree {
public:
    std::uint64_t sysclk_hz() const override { return 16'000'000; }
    std::uint64_t hclk_hz() const override { return 16'000'000; }
    std::uint64_t pclk1_hz() const override { return 16'000'000; }
    std::uint64_t pclk2_hz() const override { return 16'000'000; }
    std::uint64_t apb1_timer_hz() const override { return 16'000'000; }
    bool enabled(ClockGate) const override { return true; }
};

class Reports final : public Reporter {
public:
    void report(ReportKind, std::string text) override { texts.push_back(std::move(text)); }
    std::vector<std::string> texts;
};

// The register the probe polls while it waits: always 0, reads counted.
// `stable` says whether a read may be skipped (no side effect).
class PolledRegister final : public Peripheral {
public:
    bool stable = true;
    std::uint64_t reads = 0;
    std::string_view name() const override { return "POLLED"; }
    std::uint32_t base() const override { return kPolled; }
    std::uint32_t size() const override { return 4; }
    void reset() override { reads = 0; }
    std::uint32_t read(std::uint32_t, unsigned) override { return ++reads, 0; }
    void write(std::uint32_t, std::uint32_t, unsigned) override {}
    std::uint32_t peek(std::uint32_t) const override { return 0; }
    bool read_is_stable(std::uint32_t) const override { return stable; }
};

struct Core {
    EventQueue events;
    Reports reports;
    FixedClocks clocks;
    PolledRegister polled;
    Machine machine{events, reports, clocks};

    explicit Core(bool skip, bool stable_register = true, const ElfImage &image = core_probe()) {
        polled.stable = stable_register;
        machine.attach(polled);
        machine.load(image);
        machine.set_skip_polling(skip);
        const std::uint32_t hardfault = address_of(image, "hardfault");
        machine.set_stuck_ranges({{"HardFault_Handler", hardfault, hardfault + 2}});
        machine.reset();
    }
    std::uint32_t word(std::uint32_t a) const {
        std::uint32_t v = 0;
        EXPECT_TRUE(machine.peek(a, 4, v));
        return v;
    }
};

TEST(Machine, SysTickInterruptsKeepTheInterruptedRegistersAndCountMilliseconds) {
    Core c(false);
    c.machine.run_until(9'500'000);
    EXPECT_EQ(c.word(kSramBase), 9u); // ticks at 1, 2, ... 9 ms
    c.machine.run_until(10'500'000);
    EXPECT_EQ(c.word(kSramBase), 10u);
    // r0-r3 and s0, clobbered by the handler, are back in the thread.
    EXPECT_EQ(c.word(kSramBase + 4), 0x11111111u);
    EXPECT_EQ(c.word(kSramBase + 8), 0x22222222u);
    EXPECT_EQ(c.word(kSramBase + 12), 0x33333333u);
    EXPECT_EQ(c.word(kSramBase + 16), 0x44444444u);
    EXPECT_EQ(c.word(kSramBase + 20), 0x11111111u);
}

TEST(Machine, UnmappedReadEntersHardFaultAndIsReportedStuck) {
    Core c(true);
    c.machine.run_until(20'000'000);
    EXPECT_EQ(c.machine.reg(UC_ARM_REG_IPSR) & 0x1FF, 3u);
    EXPECT_EQ(c.machine.stuck_in(), "HardFault_Handler");
    std::uint32_t bfar = 0, cfsr = 0;
    c.machine.peek(kBfar, 4, bfar);
    c.machine.peek(kCfsr, 4, cfsr);
    EXPECT_EQ(bfar, 0x30000000u);
    EXPECT_TRUE(cfsr & scb::PRECISERR::mask);
    // A spinning fault handler blocks the tick: no more SysTick entries.
    const auto ticks = c.word(kSramBase);
    c.machine.run_until(40'000'000);
    EXPECT_EQ(c.word(kSramBase), ticks);
}

TEST(Machine, SkippingIdlePollingChangesNeitherResultsNorTiming) {
    // The wait ends at the tenth tick; both runs must leave it at the same
    // instruction. A register read with a side effect forbids any skip.
    for (const bool stable : {true, false}) {
        Core slow(false, stable), fast(true, stable);
        const std::uint32_t after_wait = address_of(core_probe(), "after_wait");
        slow.machine.run_to(after_wait, 50'000'000);
        fast.machine.run_to(after_wait, 50'000'000);
        EXPECT_EQ(slow.machine.now(), fast.machine.now()) << "stable " << stable;
        EXPECT_EQ(slow.machine.instructions(), fast.machine.instructions()) << "stable " << stable;
        EXPECT_NEAR(static_cast<double>(slow.machine.now()), 10e6, 20e3);
        if (stable) {
            EXPECT_GT(fast.machine.stats().skips, 0u);
            EXPECT_LT(fast.polled.reads * 100, slow.polled.reads);
        } else {
            EXPECT_EQ(fast.machine.stats().skips, 0u);
            EXPECT_EQ(fast.polled.reads, slow.polled.reads);
        }
        EXPECT_TRUE(slow.reports.texts.empty());
    }
}

// Unicorn runs floating-point instructions whatever CPACR says; the core
// takes a UsageFault (CFSR.NOCP), escalated to HardFault as UsageFault is
// not enabled, at the instruction itself: it has not run, the code before
// it has, and the stacked return address is its own.
TEST(Machine, FloatingPointInstructionsRunOnlyWithCp10AndCp11Granted) {
    struct Row {
        const char *name;
        std::uint32_t first, second; // the CPACR values the guest writes in turn
        bool at_block_start;
        bool runs;
    };
    const Row rows[] = {
        {"full access", 0x00F00000, 0x00F00000, false, true},
        {"privileged access", 0x00500000, 0x00500000, true, true},
        {"denied out of reset", 0, 0, false, false},
        {"denied, the instruction starts a block", 0, 0, true, false},
        {"granted, then taken back", 0x00F00000, 0, false, false},
        {"CP10 alone", 0x00300000, 0x00300000, false, false},
        {"the reserved value", 0x00A00000, 0x00A00000, true, false},
    };
    const std::uint32_t done = address_of(fpu_probe(), "done");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Core c(false, true, fpu_probe());
        const std::uint32_t setup[] = {row.first, row.second, row.at_block_start ? 1u : 0u};
        ASSERT_EQ(c.machine.debug().write_memory(
                      kSramBase, std::span(reinterpret_cast<const std::uint8_t *>(setup), sizeof setup)),
                  sizeof setup);
        const bool reached = c.machine.run_to(done, 1'000'000);
        EXPECT_EQ(reached, row.runs);
        const std::uint32_t cfsr = c.word(kCfsr), hfsr = c.word(kHfsr);
        if (row.runs) {
            EXPECT_EQ(c.word(kSramBase + 16), 7u); // s0 through the FPU
            EXPECT_EQ(cfsr, 0u);
            continue;
        }
        EXPECT_EQ(c.machine.reg(UC_ARM_REG_IPSR) & 0x1FF, 3u);
        EXPECT_EQ(c.machine.pc(), address_of(fpu_probe(), "hardfault"));
        EXPECT_EQ(cfsr, scb::NOCP::mask);
        EXPECT_EQ(hfsr, scb::FORCED::mask);
        const std::uint32_t fp_at = address_of(fpu_probe(), row.at_block_start ? "fp_start" : "fp_inside");
        EXPECT_EQ(c.word(c.machine.reg(UC_ARM_REG_SP) + 24), fp_at); // the stacked PC
        EXPECT_EQ(c.word(kSramBase + 12), row.at_block_start ? 0u : 1u);
        EXPECT_EQ(c.machine.reg(UC_ARM_REG_S0), 0u);
        EXPECT_EQ(c.word(kSramBase + 16), 0u);
    }
}

#endif

} // namespace
} // namespace tolvenor::mcu
