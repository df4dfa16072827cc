// What the bench keeps of a run: with recording off a long session holds no
// history at all while the observers and the counts still see everything;
// recording can be switched and cleared in the middle of a run.
#include "bench_fixture.h"

namespace tolvenor::system_test {
namespace {

using mcu::History;

// Types `keys` one at a time, each once the board has been quiet for a while.
void type_quietly(mcu::Bench &bench, std::string_view keys) {
    for (char k : keys) {
        bench.type(std::string_view(&k, 1));
        // The wait ends after 30 ms of silence, or after 10 s at the latest, so a key that starts
        // a bank erase has its whole answer out before the next key is typed.
        bench.run_until_quiet(30_ms, 10'000_ms);
    }
}

TEST(History, ALongSessionWithRecordingOffHoldsNoHistory) {
    mcu::BenchOptions options;
    // Set in the options rather than later through record(), so that boot output is not held
    // either.
    options.history = History::None;
    auto bench = make_bench(options);
    ASSERT_TRUE(bench);
    auto &b = *bench;
    std::string seen;
    std::uint64_t bus_events = 0, led_changes = 0, typed = 0;
    // Subscribed before boot, so these tallies cover the same span as the bench's own totals they
    // are compared with at the end.
    const std::array<devices::Subscription, 4> watching{
        b.on_serial_output([&](const devices::SerialFrame &s) { seen.push_back(static_cast<char>(s.byte)); }),
        b.on_serial_input([&](const devices::SerialFrame &) { ++typed; }),
        b.on_bus_event([&](const devices::BusEvent &) { ++bus_events; }),
        b.on_led_change([&](const mcu::LevelChange &) { ++led_changes; })};
    boot(b);

    std::size_t most_queued = 0;
    type_quietly(b, "14");
    // Each round erases bank 4, writes 'Z' at round * 1000 and dumps 41 bytes from there. The
    // erase wipes the previous round's byte; the last round leaves its own at 5000.
    for (int round = 0; round < 6; ++round) {
        type_quietly(b, "2");
        type_quietly(b, "3" + std::to_string(round * 1000) + "\rZ");
        type_quietly(b, "5" + std::to_string(round * 1000) + "\r" + std::to_string(round * 1000 + 40) + "\r");
        const auto stats = b.history_stats();
        // Sampled after every round, so the peak would show a queue that builds up as rounds go
        // by.
        most_queued = std::max(most_queued, stats.held.queued_events);
        EXPECT_EQ(stats.held.serial_out + stats.held.serial_in + stats.held.bus_events + stats.held.led_changes, 0u)
            << "round " << round;
    }

    EXPECT_LE(most_queued, 16u) << "the event queue grows with the session";
    const auto stats = b.history_stats();
    // Reports are the exception: they stay held even with recording off.
    EXPECT_EQ(stats.held.reports, stats.reports);
    EXPECT_EQ(stats.serial_out, seen.size());
    EXPECT_EQ(stats.serial_in, typed);
    EXPECT_EQ(stats.bus_events, bus_events);
    EXPECT_EQ(stats.led_toggles, led_changes);
    EXPECT_GT(led_changes, 20u) << "the LED blinks through some 15 s";
    EXPECT_GT(bus_events, 6u * 256u) << "six bank erases write 256 pages each";
    EXPECT_NE(seen.find(console::byte_written(4, 5000, 0x5A)), std::string::npos) << seen;
    EXPECT_EQ(b.chip(4)->peek(5000), 'Z');
    EXPECT_TRUE(b.serial_output().empty());
    EXPECT_TRUE(b.bus().log().empty());
    EXPECT_TRUE(chip_transfers(b).empty());
    EXPECT_TRUE(b.led_history().empty());
    EXPECT_FALSE(any_not_honoured(b)) << reports_text(b);
}

TEST(History, RecordingIsSwitchedAndClearedDuringARun) {
    auto bench = make_bench();
    ASSERT_TRUE(bench);
    auto &b = *bench;
    EXPECT_EQ(b.recording(), History::All);
    boot(b);
    // The held count equals the running total only if no byte was sent before recording began.
    EXPECT_EQ(b.serial_output().size(), b.history_stats().serial_out) << "recorded from the start";
    ASSERT_FALSE(b.led_history().empty());
    EXPECT_EQ(b.led_history().front().time, 0u);

    // The argument replaces the whole set of recorded kinds, so naming the LED alone switches
    // serial and bus off.
    b.record(History::Led);
    EXPECT_TRUE(b.serial_output().empty()) << "turned off: dropped";
    const std::size_t blinks = b.led_history().size();
    type_quietly(b, "12");
    b.run_for(1'100_ms);
    EXPECT_TRUE(b.serial_output().empty());
    EXPECT_TRUE(b.bus().log().empty());
    EXPECT_GT(b.led_history().size(), blinks) << "the LED is still recorded";

    // Serial and bus logs restart empty here, which is why the first chip transfer below is the
    // write of 'A' to address 100.
    b.record(History::Serial | History::I2c | History::Led);
    type_quietly(b, "3100\rA");
    EXPECT_NE(b.serial_text().find(console::byte_written(2, 100, 0x41)), std::string::npos) << b.serial_text();
    ASSERT_FALSE(chip_transfers(b).empty());
    const auto write = chip_transfers(b).front();
    EXPECT_EQ(write.chip, 2);
    EXPECT_EQ(write.memory_address, 100);
    EXPECT_EQ(write.data, std::vector<std::uint8_t>{'A'});

    b.clear_history();
    EXPECT_TRUE(b.serial_output().empty());
    EXPECT_TRUE(b.serial_input().empty());
    EXPECT_TRUE(b.bus().log().empty());
    // The LED history keeps one entry as its new starting point, stamped with the current level
    // and time.
    ASSERT_EQ(b.led_history().size(), 1u) << "the level at the clearing";
    EXPECT_EQ(b.led_history().front().level, b.led());
    EXPECT_EQ(b.led_history().front().time, b.now());
    EXPECT_EQ(b.recording(), History::All);
    // Totals survive both the switching and the clearing: two keys for "12" plus six for "3100\rA"
    // make 8.
    EXPECT_EQ(b.history_stats().serial_in, 8u);
}

} // namespace
} // namespace tolvenor::system_test
