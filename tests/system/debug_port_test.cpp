// The debugger's target on the real image, without the protocol: breakpoints
// stop where and when the plain run gets there, a breakpoint that is never
// reached leaves the run as it was, steps run one instruction each, and a
// watchpoint stops right after the instruction that wrote; none of it
// changes what the board then does.
#include <gtest/gtest.h>

#include "bench_fixture.h"
#include "tolvenor/mcu/debug_port.h"
#include "tolvenor/mcu/machine.h"

namespace tolvenor::system_test {
namespace {

TEST(DebugPort, BreakpointStopsWhereAndWhenThePlainRunArrives) {
    auto plain = make_bench();
    ASSERT_TRUE(plain);
    const auto show_menu = plain->symbol("_Z9show_menuv");
    ASSERT_TRUE(show_menu);
    ASSERT_TRUE(plain->run_to(*show_menu, 3'000_ms));

    auto bench = make_bench();
    ASSERT_TRUE(bench);
    mcu::DebugPort port(*bench, false);
    ASSERT_TRUE(port.add_breakpoint(gdb::BreakKind::Software, *show_menu));
    port.run_until(3'000_ms);
    const auto stop = port.poll_stop();
    ASSERT_TRUE(stop) << "no stop; pc " << std::hex << bench->machine().pc() << std::dec << " at " << bench->now()
                      << " ns\n"
                      << bench->serial_text() << reports_text(*bench);
    EXPECT_EQ(stop->signal, gdb::Signal::Trap);
    EXPECT_EQ(bench->machine().pc(), *show_menu);
    EXPECT_EQ(bench->machine().instructions(), plain->machine().instructions());
    // Events already due at that instruction have run at the stop.
    EXPECT_GE(bench->now(), plain->now());
    EXPECT_LT(bench->now(), plain->now() + 1'000);
    EXPECT_EQ(bench->serial_text(), plain->serial_text());

    // A breakpoint inside the block that starts there stops at its own
    // instruction, one instruction later in the count.
    const std::uint64_t at_entry = bench->machine().instructions();
    ASSERT_TRUE(port.add_breakpoint(gdb::BreakKind::Software, *show_menu + 2));
    port.resume(gdb::ResumeMode::Continue);
    port.run_until(bench->now() + 200_ms);
    ASSERT_TRUE(port.poll_stop());
    EXPECT_EQ(bench->machine().pc(), *show_menu + 2);
    EXPECT_EQ(bench->machine().instructions(), at_entry + 1);
    ASSERT_TRUE(port.remove_breakpoint(gdb::BreakKind::Software, *show_menu + 2));

    // Resumed, it runs on to the menu; the breakpoint does not stop it again.
    port.resume(gdb::ResumeMode::Continue);
    port.run_until(bench->now() + 200_ms);
    EXPECT_FALSE(port.poll_stop());
    EXPECT_EQ(bench->serial_text().substr(199), menu());
}

TEST(DebugPort, BreakpointNeverReachedLeavesTheRunAsItWas) {
    auto plain = make_bench();
    ASSERT_TRUE(plain);
    boot(*plain);

    auto bench = make_bench();
    ASSERT_TRUE(bench);
    mcu::DebugPort port(*bench, false);
    ASSERT_TRUE(port.add_breakpoint(gdb::BreakKind::Software, 0x08000000));
    port.run_until(plain->now());
    EXPECT_FALSE(port.poll_stop());
    EXPECT_EQ(bench->serial_text(), plain->serial_text()) << reports_text(*bench);
    EXPECT_FALSE(bench->machine().stuck_in()) << *bench->machine().stuck_in();
}

// A debugged bench halted at show_menu's entry after boot, and the plain
// bench it must keep agreeing with.
struct HaltedAtMenu {
    BenchPtr plain = make_bench();
    BenchPtr bench = make_bench();
    mcu::DebugPort port{*bench, false};
    std::uint32_t show_menu = 0;

    HaltedAtMenu() {
        const auto at = plain->symbol("_Z9show_menuv");
        if (!at) {
            return;
        }
        show_menu = *at;
        plain->run_to(show_menu, 3'000_ms);
        port.add_breakpoint(gdb::BreakKind::Hardware, show_menu);
        port.run_until(3'000_ms);
        port.remove_breakpoint(gdb::BreakKind::Hardware, show_menu);
    }
    // Both benches run on to `end` and must then agree to the instruction.
    void expect_same_at(Nanos end) {
        port.resume(gdb::ResumeMode::Continue);
        port.run_until(end);
        plain->run_until(end);
        EXPECT_EQ(bench->machine().instructions(), plain->machine().instructions());
        EXPECT_EQ(bench->serial_text(), plain->serial_text()) << reports_text(*bench);
    }
};

TEST(DebugPort, StepsRunOneInstructionEachAndLeaveTheRunAsItWas) {
    HaltedAtMenu t;
    ASSERT_TRUE(t.bench->machine().pc() == t.show_menu && t.port.poll_stop());
    const std::uint64_t at_entry = t.bench->machine().instructions();
    std::uint32_t last_pc = t.show_menu;
    for (int i = 1; i <= 40; ++i) { // calls and returns included
        t.port.resume(gdb::ResumeMode::Step);
        t.port.run_until(t.bench->now() + 1'000'000);
        const auto stop = t.port.poll_stop();
        ASSERT_TRUE(stop) << "step " << i;
        EXPECT_EQ(stop->signal, gdb::Signal::Trap);
        ASSERT_EQ(t.bench->machine().instructions(), at_entry + i) << "step " << i;
        EXPECT_NE(t.bench->machine().pc(), last_pc) << "step " << i;
        last_pc = t.bench->machine().pc();
    }
    t.expect_same_at(t.plain->now() + 100_ms);
}

TEST(DebugPort, WriteWatchpointStopsAtTheEndOfTheStoringBlock) {
    HaltedAtMenu t;
    const auto banco = t.plain->symbol("banco");
    ASSERT_TRUE(banco);
    ASSERT_TRUE(t.port.poll_stop());
    ASSERT_TRUE(t.port.add_watchpoint(gdb::WatchKind::Write, *banco, 1));
    const Nanos keys_at = std::max(t.plain->now(), t.bench->now()) + 1'000'000;
    for (auto *bench : {t.plain.get(), t.bench.get()}) {
        bench->type_at(keys_at, "1");
        bench->type_at(keys_at + 50'000'000, "3");
    }
    t.port.resume(gdb::ResumeMode::Continue);
    t.port.run_until(t.plain->now() + 500_ms);
    const auto stop = t.port.poll_stop();
    ASSERT_TRUE(stop) << t.bench->serial_text();
    ASSERT_TRUE(stop->watch);
    EXPECT_EQ(stop->watch->address, *banco);
    std::uint8_t value = 0;
    ASSERT_EQ(t.port.read_memory(*banco, std::span(&value, 1)), 1u);
    EXPECT_EQ(value, 3);
    // The plain run, brought to the same time, has made the same store.
    t.plain->run_until(t.bench->now());
    std::uint32_t plain_value = 0;
    ASSERT_TRUE(t.plain->machine().peek(*banco, 1, plain_value));
    EXPECT_EQ(plain_value, 3u);

    // Reads of the bank (the menu prints it) do not stop a write
    // watchpoint.
    t.port.resume(gdb::ResumeMode::Continue);
    t.port.run_until(t.plain->now() + 200_ms);
    EXPECT_FALSE(t.port.poll_stop());
    ASSERT_TRUE(t.port.remove_watchpoint(gdb::WatchKind::Write, *banco, 1));
    // As with a read watchpoint, register reads are timed at their own
    // instruction while the hook is in place: counts may drift by a few
    // instructions, the output does not.
    const Nanos end = t.plain->now() + 300_ms;
    t.port.resume(gdb::ResumeMode::Continue);
    t.port.run_until(end);
    t.plain->run_until(end);
    EXPECT_EQ(t.bench->serial_text(), t.plain->serial_text()) << reports_text(*t.bench);
    EXPECT_NE(t.bench->serial_text().find(console::bank_selected(3)), std::string::npos) << t.bench->serial_text();
}

TEST(DebugPort, ReadWatchpointStopsAtTheEndOfTheReadingBlock) {
    HaltedAtMenu t;
    const auto banco = t.plain->symbol("banco");
    ASSERT_TRUE(banco);
    ASSERT_TRUE(t.port.poll_stop());
    // The menu being printed reads the bank to show it.
    ASSERT_TRUE(t.port.add_watchpoint(gdb::WatchKind::Read, *banco, 1));
    t.port.resume(gdb::ResumeMode::Continue);
    t.port.run_until(t.plain->now() + 100_ms);
    const auto stop = t.port.poll_stop();
    ASSERT_TRUE(stop);
    ASSERT_TRUE(stop->watch);
    EXPECT_EQ(stop->watch->kind, gdb::WatchKind::Read);
    EXPECT_EQ(stop->watch->address, *banco);
    ASSERT_TRUE(t.port.remove_watchpoint(gdb::WatchKind::Read, *banco, 1));
    // While a read hook is in place the engine keeps PC current, which times
    // register reads at their own instruction rather than at their block's
    // end: the counts may drift by a few instructions, the output does not.
    const Nanos end = t.plain->now() + 200_ms;
    t.port.resume(gdb::ResumeMode::Continue);
    t.port.run_until(end);
    t.plain->run_until(end);
    EXPECT_EQ(t.bench->serial_text(), t.plain->serial_text()) << reports_text(*t.bench);
}

} // namespace
} // namespace tolvenor::system_test
