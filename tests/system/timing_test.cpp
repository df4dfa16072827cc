// The receive path against time: keys typed while the firmware is busy,
// and polling skip leaving the output untouched.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bench_fixture.h"

namespace tolvenor::system_test {
namespace {

constexpr std::size_t kBootText = 199 + 151; // banner and menu
const std::string kInvalid = console::kInvalidOption;

TEST(ReceiveTiming, KeyTypedDuringTheStartPauseIsEchoedAtOnceAndHandledAfterTheMenu) {
    auto bench = make_bench();
    ASSERT_TRUE(bench);
    bench->type_at(500_ms, "9");
    boot(*bench);
    const std::string out = bench->serial_text();
    ASSERT_EQ(out.size(), 1 + kBootText + kInvalid.size() + kBlank.size() + menu().size()) << out;
    EXPECT_EQ(out[0], '9');
    EXPECT_LT(bench->serial_output()[0].start, 501_ms);
    EXPECT_EQ(out.substr(1 + 199, 151), menu());
    EXPECT_EQ(out.substr(1 + kBootText), kInvalid + kBlank + menu());
}

TEST(ReceiveTiming, KeyArrivingWhileTheMenuIsSentIsHandledButNotEchoed) {
    auto bench = make_bench();
    ASSERT_TRUE(bench);
    while (bench->serial_output().size() < 250) {
        bench->run_for(1_ms); // inside the menu
    }
    bench->type("9");
    ASSERT_TRUE(bench->run_until_quiet(30_ms, 500_ms));
    const std::string out = bench->serial_text();
    ASSERT_EQ(out.size(), kBootText + kInvalid.size() + kBlank.size() + menu().size()) << out;
    EXPECT_EQ(out.substr(199, 151), menu()) << "the key was echoed into the menu";
    EXPECT_EQ(out.substr(kBootText), kInvalid + kBlank + menu());
}

using ReceiveTimingFromMenu = BootedBench;

TEST_F(ReceiveTimingFromMenu, OfSeveralKeysTypedDuringABankEraseOnlyTheLastIsHandled) {
    auto &b = bench();
    type_keys(b, "10");
    const std::size_t before = b.serial_output().size();
    b.type("2");
    b.run_for(200_ms); // the erase is under way, nothing is being sent
    b.type("785");
    ASSERT_TRUE(b.run_until_quiet(50_ms, 5'000_ms));
    EXPECT_EQ(b.serial_text().substr(before), "2" + console::erasing_bank(0) + "785" + console::bank_erased() + kBlank +
                                                  menu(0) + console::kDumpStartPrompt);
}

TEST(Skipping, SameSessionGivesTheSameBytesAtTheSameTimes) {
    auto run = [](bool skip) {
        mcu::BenchOptions options;
        options.skip_polling = skip;
        auto bench = make_bench(options);
        if (!bench) {
            return std::vector<devices::SerialFrame>{};
        }
        // Keys at fixed instants, so that both runs see the same input: a
        // byte write, a dump, then a bank erase (thousands of probes).
        const std::string keys = "123100\rA5100\r101\r2";
        for (std::size_t i = 0; i < keys.size(); ++i) {
            bench->type_at(1'100_ms + i * 40_ms, keys.substr(i, 1));
        }
        bench->run_until(1'100_ms + keys.size() * 40_ms + 2'600_ms);
        return bench->serial_output();
    };
    const auto slow = run(false), fast = run(true);
    ASSERT_EQ(slow.size(), fast.size());
    ASSERT_GT(slow.size(), 350u);
    double worst = 0;
    for (std::size_t i = 0; i < slow.size(); ++i) {
        ASSERT_EQ(slow[i].byte, fast[i].byte) << "byte " << i;
        worst = std::max(worst, std::abs(static_cast<double>(slow[i].start) - static_cast<double>(fast[i].start)));
    }
    // A skipped loop lands on its last head before the event and runs the
    // rest for real, so times should agree; allowed: one pass of the longest
    // polling loop (about a microsecond at 16 MHz while the clocks start).
    EXPECT_LE(worst, 1e3);
    std::printf("largest difference in serial timing: %.0f ns\n", worst);
}

} // namespace
} // namespace tolvenor::system_test
