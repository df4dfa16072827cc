// A chip left driving SDA low in the middle of a byte it was sending: the
// failed write is reported, the firmware frees the bus by clocking SCL and
// sending a STOP, and the next write on the same chip goes through.
#include <algorithm>

#include "bench_fixture.h"

namespace tolvenor::system_test {
namespace {

using devices::BusEventKind;

const std::string kWriteDialogue = "3" + console::kAddressPrompt + "100\r" + console::kDataPrompt + "A";

using StuckBus = BootedBench;

TEST_F(StuckBus, FailedWriteFreesTheBusAndTheNextWriteSucceeds) {
    auto &b = bench();
    type_keys(b, "12");
    const std::size_t log_before = b.bus().log().size();
    const std::uint32_t pulses_before = b.bus().scl_pulses();

    b.stick_sda(2, 9); // the worst case: all eight bits and the acknowledge slot
    EXPECT_EQ(type_keys(b, "3100\rA"), kWriteDialogue + console::byte_write_failed(2, 100, 0x41) + kBlank + menu(2));
    EXPECT_TRUE(b.bus().sda_released());
    // Nine clocks free the chip; the tenth falling edge of SCL begins the STOP.
    EXPECT_EQ(b.bus().scl_pulses() - pulses_before, 10u) << "the recovery stops clocking once SDA is high";
    // Nothing went out as a transfer while SDA was held; the recovery ended
    // with a STOP made on the pins.
    const auto &log = b.bus().log();
    ASSERT_EQ(log.size(), log_before + 1);
    EXPECT_EQ(log.back().kind, BusEventKind::Stop);
    EXPECT_EQ(b.chip(2)->peek(100), 0xFF);
    // No transfer has gone out since reset, so the line times measured so far
    // are those of the clocks and the STOP made on the pins.
    const auto &timing = b.i2c_timing();
    using devices::I2cTimingRule;
    for (const auto rule : {I2cTimingRule::Low, I2cTimingRule::High, I2cTimingRule::StopSetup}) {
        EXPECT_GE(timing.shortest(rule).value_or(-1), devices::I2cLineTiming::minimum(rule)) << i2c_minimums(b);
    }
    RecordProperty("recovery_i2c_minimums_ns", i2c_minimums(b));

    EXPECT_EQ(type_keys(b, "3100\rA"), kWriteDialogue + console::byte_written(2, 100, 0x41) + kBlank + menu(2));
    EXPECT_EQ(b.chip(2)->peek(100), 0x41);
    const auto transfers = chip_transfers(b);
    ASSERT_FALSE(transfers.empty());
    const auto write = std::find_if(transfers.begin(), transfers.end(),
                                    [](const devices::EepromTransfer &t) { return t.memory_address == 100; });
    ASSERT_NE(write, transfers.end());
    EXPECT_TRUE(write->all_acked);
    EXPECT_EQ(write->data, (std::vector<std::uint8_t>{0x41}));
    EXPECT_EQ(b.i2c_timing().violations(), 0u) << reports_text(b);
    EXPECT_FALSE(any_not_honoured(b)) << reports_text(b);
    RecordProperty("i2c_minimums_ns", i2c_minimums(b));
}

// A chip grabbing SDA the instant a STOP ends looks, on the lines, like a
// START with no bus-free time. The check reports it when it happened, and
// blames the injected fault, not the firmware or the peripheral.
TEST_F(StuckBus, ALineTimeBrokenByAnInjectedFaultNamesItAndItsTime) {
    auto &b = bench();
    expect_reports(b, ", by an injected bus fault");
    type_keys(b, "12");
    b.add_fault({.kind = mcu::FaultKind::SdaLow, .chip = 2, .after = 1});
    type_keys(b, "3100\rA3101\rB");
    std::vector<mcu::StrictReport> line_reports;
    for (const auto &r : b.reports()) {
        if (r.text.starts_with("I2C bus: ")) {
            line_reports.push_back(r);
        }
    }
    ASSERT_FALSE(line_reports.empty()) << reports_text(b);
    for (const auto &r : line_reports) {
        EXPECT_TRUE(r.text.ends_with(", by an injected bus fault")) << r.text;
        EXPECT_NE(r.text.find(" at " + std::to_string(r.time) + " ns"), std::string::npos) << r.text;
        EXPECT_GT(r.time, 1'000_ms) << r.text;
    }
}

} // namespace
} // namespace tolvenor::system_test
