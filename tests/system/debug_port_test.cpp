// The debugger's target on the real image, without the protocol: breakpoints
// stop where and when the plain run gets there, and a breakpoint that is
// never reached leaves the run as it was.
#include <gtest/gtest.h>

#include "bench_fixture.h"
#include "tolvenor/mcu/debug.h"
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

} // namespace
} // namespace tolvenor::system_test
