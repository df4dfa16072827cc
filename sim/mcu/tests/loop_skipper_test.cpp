// The loop skipper against a table of tiny guest loops (images/loop_probes.s,
// assembled at build time). Each loop runs twice, skipping on and off: the
// skipper lands on the last loop head before the event that ends a wait, so
// the two runs must end at the same instruction count and virtual instant,
// with the same registers and RAM. Each row names the change to the skipper
// whose behaviour it holds.
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include "tolvenor/mcu/elf_image.h"
#include "tolvenor/mcu/machine.h"
#include "tolvenor/testing/fixed_clocks.h"
#include "tolvenor/testing/recording_reporter.h"

namespace tolvenor::mcu {
namespace {

#ifdef TOLVENOR_LOOP_PROBES_ELF

constexpr std::uint32_t kProbeBase = 0x40000000;
constexpr Nanos kMs = 1'000'000;

// HCLK 16 MHz, as loop_probes.s sets SysTick for.
test_support::FixedClocks probe_clocks() {
    test_support::FixedClocks c;
    c.sysclk = c.pclk1 = c.pclk2 = c.apb1_timer = 16'000'000;
    return c;
}

// The guest's window on the test: which row to run (SELECT), a flag an event
// sets (FLAG; NOISY is the same flag read with a side effect) and IRQ0's
// acknowledgement (ACK).
class Probe final : public Peripheral {
public:
    enum : std::uint32_t { kSelect = 0, kFlag = 4, kAck = 8, kNoisy = 12 };
    std::uint32_t select = 0;
    std::uint32_t flag = 0;
    IrqLines *irqs = nullptr;
    std::string_view name() const override { return "PROBE"; }
    std::uint32_t base() const override { return kProbeBase; }
    std::uint32_t size() const override { return 16; }
    void reset() override { flag = 0; }
    std::uint32_t read(std::uint32_t off, unsigned) override { return peek(off); }
    void write(std::uint32_t off, std::uint32_t, unsigned) override {
        if (off == kAck) {
            irqs->set_level(0, false);
        }
    }
    std::uint32_t peek(std::uint32_t off) const override {
        return off == kSelect ? select : off == kFlag || off == kNoisy ? flag : 0;
    }
    bool read_is_stable(std::uint32_t off) const override { return off != kNoisy; }
};

struct Row {
    const char *name;
    std::uint32_t select; // the guest's row (the `rows` table of loop_probes.s)
    Nanos flag_at;        // when FLAG becomes 1 (0: never)
    Nanos irq_at;         // when IRQ0 is raised (0: never)
    bool skips;           // the run with skipping jumps at least once
    const char *holds;    // the skipper's change (commit) this row holds to
};

// What a run leaves: where and when it ended, and the state it ended in.
struct Outcome {
    bool reached = false;
    Nanos now = 0;
    std::uint64_t instructions = 0;
    std::vector<std::uint32_t> regs;
    std::vector<std::uint32_t> ram;
    MachineStats stats;
    std::vector<std::string> reports; // one line each
};

const ElfImage &probes() {
    static const ElfImage image = ElfImage::load(TOLVENOR_LOOP_PROBES_ELF);
    return image;
}

Outcome run(const Row &row, bool skip) {
    EventQueue events;
    test_support::RecordingReporter reports;
    const test_support::FixedClocks clocks = probe_clocks();
    Probe probe;
    Machine machine{events, reports, clocks};
    probe.select = row.select;
    probe.irqs = &machine.irqs();
    machine.attach(probe);
    machine.load(probes());
    machine.set_skip_polling(skip);
    machine.reset();
    if (row.flag_at) {
        events.schedule_at(row.flag_at, [&] { probe.flag = 1; });
    }
    if (row.irq_at) {
        events.schedule_at(row.irq_at, [&] { machine.irqs().set_level(0, true); });
    }
    const auto done = probes().symbol("done");
    EXPECT_TRUE(done);

    Outcome out;
    out.reached = machine.run_to(done->address & ~1u, 50 * kMs);
    out.now = machine.now();
    out.instructions = machine.instructions();
    for (const int r : {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4, UC_ARM_REG_R5,
                        UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                        UC_ARM_REG_PC, UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK, UC_ARM_REG_S0, UC_ARM_REG_S1}) {
        out.regs.push_back(machine.reg(r));
    }
    for (std::uint32_t a = kSramBase; a < kSramBase + 16; a += 4) {
        std::uint32_t v = 0;
        machine.peek(a, 4, v);
        out.ram.push_back(v);
    }
    out.stats = machine.stats();
    for (const auto &e : reports.entries) {
        out.reports.push_back(e.text);
    }
    return out;
}

// Every row's event falls well before the 50 ms limit; a wait that ends
// within two passes of its start (the last row) has nothing worth skipping.
constexpr std::array kRows{
    Row{"a register an event sets", 0, 5 * kMs, 0, true, "44b47e7, fd2ecfb, 525fe84"},
    Row{"the register read with a side effect", 1, 5 * kMs, 0, false, "f24b918, 9d5a2d6"},
    Row{"RAM an interrupt handler writes", 2, 0, 3 * kMs + 333'333, true, "525fe84"},
    Row{"ten SysTick ticks, the wait going on after each", 3, 0, 0, true, "7041959"},
    Row{"a store on every pass", 4, 5 * kMs, 0, true, "7b0e861, 54798e6"},
    Row{"a pass counter beside the poll", 5, 5 * kMs, 0, false, "54798e6, d0b1636"},
    Row{"registers rewritten with the values they hold", 6, 0, 0, true, "d0b1636"},
    Row{"out through a branch to distant code", 7, 5 * kMs, 0, true, "4f4168b"},
    Row{"an exit holding code the decoder does not follow", 8, 5 * kMs, 0, true, "16fda90"},
    Row{"an FPU register changing on every pass", 9, 5 * kMs, 0, false, "16fda90 (fixed here)"},
    Row{"a delay function called five times", 10, 0, 0, true, "3c42fc9"},
    Row{"the same wait with a longer pass on another call", 11, 0, 0, true, "551fafb"},
    Row{"a function called on every pass", 12, 5 * kMs, 0, true, "d0b1636, 4f4168b"},
    Row{"a side path on odd ticks, back to the head", 13, 0, 0, true, "4f4168b"},
    Row{"an IT block on every pass", 14, 5 * kMs, 0, true, "d0b1636"},
    Row{"interrupts masked in every pass, ticks between passes", 15, 5 * kMs + 1'000, 0, true, "16fda90"},
    Row{"an event within two passes of the wait's start", 0, 1'700, 0, false, "7b0e861"},
};

TEST(LoopSkipper, EveryLoopEndsAtTheSameInstructionInstantAndStateWithSkippingOnAndOff) {
    for (const Row &row : kRows) {
        SCOPED_TRACE(std::string(row.name) + " (" + row.holds + ")");
        const Outcome slow = run(row, false), fast = run(row, true);
        ASSERT_TRUE(slow.reached);
        EXPECT_TRUE(fast.reached);
        EXPECT_EQ(fast.instructions, slow.instructions);
        EXPECT_EQ(fast.now, slow.now);
        EXPECT_EQ(fast.regs, slow.regs);
        EXPECT_EQ(fast.ram, slow.ram);
        EXPECT_EQ(fast.stats.skips > 0, row.skips) << fast.stats.skips << " skips";
        EXPECT_EQ(slow.stats.skips, 0u);
        EXPECT_TRUE(slow.reports.empty());
        EXPECT_EQ(fast.reports, slow.reports);
    }
}

#else

TEST(LoopSkipper, EveryLoopEndsAtTheSameInstructionInstantAndStateWithSkippingOnAndOff) {
    GTEST_SKIP() << "no arm-none-eabi-as/ld at configure time: the guest loops were not assembled";
}

#endif

} // namespace
} // namespace tolvenor::mcu
