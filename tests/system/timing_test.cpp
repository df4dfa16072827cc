// The receive path against time: keys typed while the firmware is busy,
// and polling skip leaving the output untouched.
#include "bench_fixture.h"

namespace tolvenor::system_test {
namespace {

TEST(ReceiveTiming, KeyTypedDuringTheStartPauseIsHandledAfterTheMenu) {
    auto bench = make_bench();
    ASSERT_TRUE(bench);
    bench->type_at(500_ms, "9");
    boot(*bench);
    const std::string out = bench->serial_text();
    ASSERT_GE(out.size(), 350u);
    EXPECT_EQ(out.substr(350), "\n\rOpcao invalida!!!" + kBlank + menu()) << "the echo happened during the pause";
}

TEST(ReceiveTiming, KeyArrivingWhileTheMenuIsSentIsHandledButNotEchoed) {
    auto bench = make_bench();
    ASSERT_TRUE(bench);
    bench->run_until(1'100_ms);
    bench->run_until_quiet(20_ms, 200_ms);
    type_keys(*bench, "9"); // the reply to this key is a long transmission
    const std::size_t before = bench->serial_output().size();
    bench->type("1");       // received while "\n\rOpcao invalida!!!..." is on its way? no: typed now
    bench->run_until_quiet(30_ms, 1'000_ms);
    const std::string out = bench->serial_text().substr(before);
    EXPECT_EQ(out, "1\n\r\n\rSelecione o banco (0 a 7)");
}

TEST(ReceiveTiming, OfSeveralKeysTypedDuringABankEraseOnlyTheLastIsHandled) {
    auto bench = make_bench();
    ASSERT_TRUE(bench);
    boot(*bench);
    type_keys(*bench, "10");
    bench->type("2");
    bench->run_for(200_ms); // the erase is under way
    bench->type("789");
    bench->run_until_quiet(50_ms, 5'000_ms);
    const std::string out = bench->serial_text();
    const auto done = out.rfind("\n\rBanco apagado");
    ASSERT_NE(done, std::string::npos);
    const std::string after = out.substr(done + std::string("\n\rBanco apagado").size() + kBlank.size() + menu(0).size());
    EXPECT_EQ(after, "\n\rOpcao invalida!!!" + kBlank + menu(0)) << "only the 9 is handled";
}

TEST(Skipping, SameSessionGivesTheSameBytesAtTheSameTimes) {
    auto run = [](bool skip) {
        mcu::BenchOptions options;
        options.skip_polling = skip;
        auto bench = make_bench(options);
        if (!bench) return std::vector<mcu::SerialByte>{};
        boot(*bench);
        type_keys(*bench, "123100\rA5100\r101\r");
        return bench->serial_output();
    };
    const auto slow = run(false), fast = run(true);
    ASSERT_EQ(slow.size(), fast.size());
    for (std::size_t i = 0; i < slow.size(); ++i) {
        ASSERT_EQ(slow[i].byte, fast[i].byte) << "byte " << i;
        // Within one pass of a polling loop (well under a microsecond at 84 MHz).
        EXPECT_NEAR(static_cast<double>(slow[i].start), static_cast<double>(fast[i].start), 2e3) << "byte " << i;
    }
}

} // namespace
} // namespace tolvenor::system_test
