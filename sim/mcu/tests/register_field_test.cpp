// The typed-register helper: fields belong to one register, and a write is
// sorted bit class by bit class.
#include <gtest/gtest.h>

#include "registers/register_field.h"
#include "soc_test.h"

namespace tolvenor::mcu::testing {
namespace {

using mmio::Field;
using mmio::Layout;
using mmio::Value;

TOLVENOR_REGISTER(CTRL, 0x00,
                  Layout{.reset = 0x00000100,
                         .modelled = 0x0000000F,
                         .unmodelled = 0x000000F0,
                         .status = 0x00000F00,
                         .fixed = 0x0000F000,
                         .w1c = 0x000F0000,
                         .action = 0x00F00000});
TOLVENOR_REGISTER(STAT, 0x04, Layout{.reset = 0, .modelled = 0x000000FF});
using MODE = Field<CTRL, 0, 4>;

// A field of one register does not apply to the value of another.
template <typename F, typename V>
concept Applies = requires(V v) { F::get(v); };
static_assert(Applies<MODE, Value<CTRL>>);
static_assert(!Applies<MODE, Value<STAT>>);

TEST(RegisterField, WritesAreSortedByBitClass) {
    RecordingReporter reporter;
    const Value<CTRL> old{};
    // modelled 0x5, unmodelled 0x30, status/w1c/action bits set, fixed bit changed, reserved bit 24 set.
    const auto next = mmio::apply_write(old, 0x01FF1F35u, reporter, "X");
    EXPECT_EQ(next.raw, 0x00000135u); // status, fixed, w1c, action and reserved bits keep their value
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "X.CTRL: reserved bits 0x01000000"));
    EXPECT_TRUE(reporter.has(ReportKind::NotHonoured, "X.CTRL: read-only bits 0x00001000"));
    EXPECT_TRUE(reporter.has(ReportKind::NotModelled, "X.CTRL: bits 0x00000030"));
    EXPECT_EQ(reporter.entries.size(), 3u) << reporter.all(); // status, w1c and action bits are silent
    EXPECT_EQ(MODE::get(next), 5u);
}

TEST(RegisterField, NarrowAccessesUseTheirByteLanes) {
    EXPECT_EQ(mmio::merge(0x11223344u, 0x2, 0xAB, 1), 0x11AB3344u);
    EXPECT_EQ(mmio::merge(0x11223344u, 0x2, 0xABCD, 2), 0xABCD3344u);
    EXPECT_EQ(mmio::extract(0x11223344u, 0x1, 1), 0x33u);
    EXPECT_EQ(mmio::extract(0x11223344u, 0x2, 2), 0x1122u);
    EXPECT_EQ(mmio::extract(0x11223344u, 0x0, 4), 0x11223344u);
}

} // namespace
} // namespace tolvenor::mcu::testing
