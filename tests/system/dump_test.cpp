// A dump over bytes that begin with a low bit: each single-byte read must be
// answered with NACK and ended by a STOP requested while the byte comes in.
// An acknowledged byte keeps the chip driving SDA, so its STOP fails; a STOP
// requested too late clocks in one more byte, which the next read takes.
#include "bench_fixture.h"

namespace tolvenor::system_test {
namespace {

using devices::BusEventKind;
using Dump = BootedBench;

TEST_F(Dump, EveryByteIsReadAsStoredAndEachReadEndsWithItsStop) {
    auto &b = bench();
    const std::uint8_t image[] = {0x10, 0x21, 0x32, 0x43, 0x54};
    b.chip(1)->load(image, 0x20);
    type_keys(b, "11");
    const std::size_t log_before = b.bus().log().size();
    const std::string out = type_keys(b, "532\r36\r");
    EXPECT_NE(out.find("0020 10 21 32 43 54 "), std::string::npos) << out;

    int reads = 0;
    const auto &log = b.bus().log();
    for (std::size_t i = log_before; i < log.size(); ++i) {
        if (log[i].kind != BusEventKind::Read) continue;
        ++reads;
        EXPECT_FALSE(log[i].ack) << "read " << reads << " acknowledged";
        ASSERT_LT(i + 1, log.size());
        EXPECT_EQ(log[i + 1].kind, BusEventKind::Stop) << "read " << reads << " not followed by its STOP";
    }
    EXPECT_EQ(reads, 5);
    EXPECT_FALSE(b.bus().busy());
    EXPECT_FALSE(any_not_honoured(b)) << reports_text(b);
}

} // namespace
} // namespace tolvenor::system_test
