// A dump over bytes that begin with a low bit: each single-byte read must be
// answered with NACK and ended by a STOP requested while the byte comes in.
// An acknowledged byte keeps the chip driving SDA, so its STOP fails; a STOP
// requested too late clocks in one more byte, which the next read takes.
#include <algorithm>
#include <vector>

#include "bench_fixture.h"

namespace tolvenor::system_test {
namespace {

using devices::BusEvent;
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
        if (log[i].kind != BusEventKind::Read) {
            continue;
        }
        ++reads;
        EXPECT_FALSE(log[i].ack) << "read " << reads << " acknowledged";
        ASSERT_LT(i + 1, log.size());
        EXPECT_EQ(log[i + 1].kind, BusEventKind::Stop) << "read " << reads << " not followed by its STOP";
    }
    EXPECT_EQ(reads, 5);
    EXPECT_FALSE(b.bus().busy());
    EXPECT_FALSE(any_not_honoured(b)) << reports_text(b);
}

// The driver masks interrupts from ADDR's clearing to the STOP request of
// each single-byte read. Keys are timed from the bus log of the same session
// run once before, 50 ns apart from ADDR on, until one's receive interrupt
// falls in that window: each read still ends with its STOP after the one
// byte, and the key in the window waits for the unmasking.
TEST(DumpWithAKey, AReceiveInterruptInEachMaskedWindowWaitsAndTheReadEndsWithItsStop) {
    const std::uint8_t image[] = {0x10, 0x21};
    const auto session = [&image](mcu::Bench &b) {
        boot(b);
        b.chip(1)->load(image, 0x20);
        type_keys(b, "11532\r33");
        b.type("\r");
    };
    // The reference: when each read address (chip 1, 0xA3) was acknowledged.
    std::vector<Nanos> addr_set;
    std::string reference;
    {
        auto b = make_bench();
        ASSERT_TRUE(b);
        session(*b);
        b->run_until_quiet(30_ms, 1'000_ms);
        reference = b->serial_text();
        for (const auto &e : b->bus().log()) {
            if (e.kind == BusEventKind::Address && e.byte == 0xA3) {
                addr_set.push_back(e.end);
            }
        }
    }
    ASSERT_EQ(addr_set.size(), 2u);
    for (std::size_t w = 0; w < addr_set.size(); ++w) {
        bool hit = false;
        for (Nanos delay = 0; delay < 5'000 && !hit; delay += 50) {
            auto b = make_bench();
            ASSERT_TRUE(b);
            const auto recch = b->symbol("recch");
            ASSERT_TRUE(recch);
            session(*b);
            // The key's stop bit ends `delay` after ADDR was set.
            b->type_at(addr_set[w] + delay - 86'667, "9");
            b->run_until(b->serial_input().back().end); // its receive interrupt is due now
            hit = b->interrupts_masked();
            b->run_until_quiet(30_ms, 1'000_ms);
            // Whenever the key came, up to the window and in it, the read
            // ends with its STOP after the one byte.
            const auto &log = b->bus().log();
            const auto read = std::ranges::find_if(
                log, [&](const BusEvent &e) { return e.kind == BusEventKind::Read && e.start >= addr_set[w]; });
            ASSERT_NE(read, log.end());
            EXPECT_FALSE(read->ack) << "window " << w << ", " << delay << " ns";
            ASSERT_NE(read + 1, log.end());
            ASSERT_EQ((read + 1)->kind, BusEventKind::Stop)
                << "window " << w << ", key " << delay << " ns after ADDR: the STOP came late";
            if (!hit) {
                continue;
            }
            // The same dump, with the key's echo slipped in once it was taken.
            const std::string text = b->serial_text();
            const auto split = std::ranges::mismatch(text, reference).in1 - text.begin();
            ASSERT_LT(static_cast<std::size_t>(split), text.size()) << "window " << w;
            EXPECT_EQ(text[static_cast<std::size_t>(split)], '9') << "window " << w;
            EXPECT_EQ(text.substr(static_cast<std::size_t>(split) + 1, reference.size() - split),
                      reference.substr(static_cast<std::size_t>(split)))
                << "window " << w;
            EXPECT_EQ(b->read8(*recch), '9') << "window " << w << ": the key was taken once unmasked";
        }
        EXPECT_TRUE(hit) << "no key landed in masked window " << w;
    }
}

} // namespace
} // namespace tolvenor::system_test
