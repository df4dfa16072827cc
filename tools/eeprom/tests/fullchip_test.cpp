// Whole chips (8 KiB) against tolvenor-sim: slow, CTest label "fullchip".
#include <gtest/gtest.h>

#include "program_support.h"

using namespace eeprom_test;

namespace {

void write_then_read(const std::vector<std::string> &link, const std::vector<std::string> &sim_tail) {
    const std::string bytes = all_values_file(8192, 11);
    write_file(scratch("full.bin"), bytes);
    auto args = link;
    args.insert(args.end(), {"write", "3", scratch("full.bin").string()});
    args.insert(args.end(), sim_tail.begin(), sim_tail.end());
    ToolRun w = run_tool(args);
    ASSERT_EQ(w.status, 0) << w.out;
    args = link;
    args.insert(args.end(), {"read", "3", "-o", scratch("full-back.bin").string()});
    args.insert(args.end(), sim_tail.begin(), sim_tail.end());
    ToolRun r = run_tool(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(scratch("full-back.bin")), bytes);
}

TEST(EepromFullChip, RandomFileWrittenAndReadBackOnPty) {
    const auto dir = scratch("full-chips");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    write_then_read({"--sim"}, {"--", "--eeprom-dir", dir.string()});
}

TEST(EepromFullChip, RandomFileWrittenAndReadBackOverTcp) {
    TcpSimulator tcp({"--eeprom-dir", "none"});
    ASSERT_TRUE(tcp.ok());
    write_then_read({"--tcp", tcp.address()}, {});
}

// Over TCP: the same keys as on the pseudo-terminal, without the kernel's
// tty latency on each of the test's hundred thousand round trips.
TEST(EepromFullChip, DefaultTestPassesOnAGoodChip) {
    TcpSimulator tcp({"--eeprom-dir", "none"});
    ASSERT_TRUE(tcp.ok());
    ToolRun r = run_tool({"--tcp", tcp.address(), "test", "6"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.report["banks"][0]["verdict"], "PASS");
}

} // namespace
