// tolvenor-eeprom against tolvenor-sim, on a pseudo-terminal and over TCP,
// on short ranges: programming, the test's verdicts under injected faults,
// absent banks, bad input.
#include <algorithm>

#include <gtest/gtest.h>

#include "program_support.h"

using namespace eeprom_test;

namespace {

std::size_t count(const nlohmann::json &phases, const char *what) {
    std::size_t n = 0;
    for (const auto &ph : phases) {
        n += ph[what].size();
    }
    return n;
}

bool has_failure(const nlohmann::json &phases, const std::string &operation) {
    for (const auto &ph : phases) {
        for (const auto &f : ph["console_failures"]) {
            if (f["operation"] == operation) {
                return true;
            }
        }
    }
    return false;
}

TEST(EepromProgram, WriteThenReadGivesTheFileBackOnPtyAndTcp) {
    const std::string bytes = all_values_file(512, 3);
    write_file(scratch("in.bin"), bytes);
    // On a pseudo-terminal, the simulator started by the tool; the chips in a folder between runs.
    const auto dir = scratch("chips");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::vector<std::string> sim{"--", "--eeprom-dir", dir.string()};
    auto args = std::vector<std::string>{"--sim", "write", "5", scratch("in.bin").string(), "--at", "0x1E00"};
    args.insert(args.end(), sim.begin(), sim.end());
    ToolRun w = run_tool(args);
    ASSERT_EQ(w.status, 0) << w.out;
    EXPECT_EQ(w.report["mismatches"].size(), 0u);
    args = {"--sim", "read", "5", "0x1E00:0x1FFF", "-o", scratch("back.bin").string()};
    args.insert(args.end(), sim.begin(), sim.end());
    ToolRun r = run_tool(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(scratch("back.bin")), bytes);

    // Over TCP, one simulator for both runs; Intel HEX this time.
    TcpSimulator tcp({"--eeprom-dir", "none"});
    ASSERT_TRUE(tcp.ok());
    w = run_tool({"--tcp", tcp.address(), "write", "1", scratch("in.bin").string()});
    ASSERT_EQ(w.status, 0) << w.out;
    r = run_tool({"--tcp", tcp.address(), "read", "1", "0:511", "-o", scratch("back.hex").string()});
    ASSERT_EQ(r.status, 0) << r.out;
    r = run_tool({"--tcp", tcp.address(), "verify", "1", scratch("back.hex").string()});
    EXPECT_EQ(r.status, 0) << r.out;
    // A second write of the same file changes nothing.
    w = run_tool({"--tcp", tcp.address(), "write", "1", scratch("in.bin").string()});
    ASSERT_EQ(w.status, 0) << w.out;
    EXPECT_EQ(w.report["passes"][0]["written"], 0);
}

TEST(EepromProgram, ScanAndTestReportAbsentBanks) {
    ToolRun r = run_tool({"--sim", "scan", "--", "--eeprom-dir", "none", "--chips", "0,2"});
    ASSERT_EQ(r.status, 0) << r.out; // all banks looked at: some absent is no failure
    ASSERT_EQ(r.report["banks"].size(), 8u);
    for (const auto &b : r.report["banks"]) {
        EXPECT_EQ(b["present"], b["bank"] == 0 || b["bank"] == 2) << b;
    }
    r = run_tool({"--sim", "scan", "0", "1", "--", "--eeprom-dir", "none", "--chips", "0"});
    EXPECT_EQ(r.status, 1) << r.out; // a bank named that holds no chip
    r = run_tool({"--sim", "test", "1", "--range", "0:15", "--", "--eeprom-dir", "none", "--chips", "0"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.report["banks"][0]["verdict"], "ABSENT");
    EXPECT_EQ(r.report["result"], "fail");
    std::filesystem::remove(scratch("x.bin"));
    r = run_tool(
        {"--sim", "read", "1", "0:3", "-o", scratch("x.bin").string(), "--", "--eeprom-dir", "none", "--chips", "0"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("no chip answers; no file written"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(scratch("x.bin")));
}

TEST(EepromProgram, TestPassesOnAGoodChipAndKeepsItsContents) {
    ToolRun r = run_tool(
        {"--sim", "test", "0", "--range", "0x100:0x17F", "--keep", "--seed", "9", "--", "--eeprom-dir", "none"});
    ASSERT_EQ(r.status, 0) << r.out;
    const auto &bank = r.report["banks"][0];
    EXPECT_EQ(bank["verdict"], "PASS");
    EXPECT_EQ(bank["phases"].size(), 5u);
    EXPECT_EQ(bank["restore"]["mismatches"].size(), 0u);
}

// Each fault must turn the verdict to FAIL with what happened named; none may hang.
TEST(EepromProgram, FaultsFailTheTestWithTheirCause) {
    struct Case {
        const char *fault;
        const char *patterns;
        const char *failure; // an operation named among the console failures
        const char *range = "0:63";
    };
    // Transfers count from power-on, acknowledge polls included: with zeros
    // alone, transfer 30 falls among the first byte writes.
    const std::vector<Case> cases = {
        {"nack-data:chip=1,after=100", "erase,zeros", "byte erase"},
        {"nack-data:chip=1,after=100", "erase", "bank erase", "0:8191"},
        {"nack-data:chip=1,after=30", "zeros", "byte write"},
        // Every write failing from then on: the phase stops after a run of them.
        {"remove:chip=1,after=30", "zeros", "no chip answers"},
        {"never-ready:chip=1,after=30", "zeros", "no chip answers"},
        {"remove:chip=1,after=30", "erase", "no chip answers"},
        {"power-cut:chip=1,after=30", "zeros", "board reset"},
    };
    for (const auto &c : cases) {
        ToolRun r = run_tool({"--sim", "test", "1", "--range", c.range, "--patterns", c.patterns, "--", "--eeprom-dir",
                              "none", "--fault", c.fault});
        EXPECT_EQ(r.status, 1) << c.fault << "\n" << r.out;
        const auto &bank = r.report["banks"][0];
        EXPECT_EQ(bank["verdict"], "FAIL") << c.fault;
        EXPECT_TRUE(has_failure(bank["phases"], c.failure)) << c.fault << "\n" << bank.dump(1);
    }
    // A power cut leaves the page being written undefined: the cells are named
    // (transfer 100 falls among the pattern's writes, after the two of the
    // address-byte check).
    ToolRun r = run_tool({"--sim", "test", "1", "--range", "0:63", "--patterns", "zeros", "--", "--eeprom-dir", "none",
                          "--fault", "power-cut:chip=1,after=100,seed=3"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_GT(count(r.report["banks"][0]["phases"], "bad_cells"), 0u) << r.report.dump(1);
}

TEST(EepromProgram, LineFaultsNeverPassABadChip) {
    // Noise and framing flags leave the byte as sent on this line; an overrun
    // repeats a key, which the tool must notice and recover from. Whatever
    // happens, a PASS means the chip read back every byte.
    for (const char *fault : {"noise:after=30", "framing:after=45", "overrun:after=60,count=3"}) {
        ToolRun r = run_tool({"--sim", "test", "2", "--range", "0:31", "--patterns", "random", "--", "--eeprom-dir",
                              "none", "--fault", fault});
        ASSERT_TRUE(r.status == 0 || r.status == 1) << fault << "\n" << r.out;
        const auto &bank = r.report["banks"][0];
        if (bank["verdict"] == "PASS") {
            EXPECT_EQ(count(bank["phases"], "bad_cells") + count(bank["phases"], "unreadable"), 0u);
        }
    }
}

TEST(EepromProgram, RefusesBadInputWithOneLine) {
    struct Case {
        std::vector<std::string> args;
        const char *says;
    };
    write_file(scratch("big.bin"), std::string(100, 'x'));
    const std::vector<Case> cases = {
        {{"--sim", "read", "9", "-o", "x.bin"}, "bank"},
        {{"--sim", "read", "0", "5:1", "-o", "x.bin"}, "ends before"},
        {{"--sim", "write", "0", scratch("big.bin").string(), "--at", "8150"}, "does not fit"},
        {{"--sim", "write", "0", scratch("missing.bin").string()}, "cannot read"},
        {{"read", "0", "-o", "x.bin"}, "--port"},
        {{"--tcp", "127.0.0.1:1", "scan"}, "cannot connect"},
        {{"--sim", "--sim-program", "/nonexistent/sim", "scan"}, "cannot start"},
        {{"--sim", "scan", "--bogus"}, "--bogus"},
        {{"--sim", "scan", "3-1"}, "runs backwards"},
        {{"--sim", "test", "0", "--patterns", ""}, "no pattern"},
    };
    for (const auto &c : cases) {
        ToolRun r = run_tool(c.args);
        EXPECT_EQ(r.status, 2) << c.args[1] << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(r.out.rfind("tolvenor-eeprom: ", 0), 0u) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
}

TEST(EepromProgram, ReadToStandardOutputAndSmallerChips) {
    // "-" is standard output: the bytes alone there, the words on stderr.
    const auto dir = scratch("chips32");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::vector<std::string> sim{"--", "--eeprom-dir", dir.string(), "--chips", "0,2=24c32"};
    auto with_sim = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "--sim");
        args.insert(args.end(), sim.begin(), sim.end());
        return args;
    };
    std::string bytes = all_values_file(4096, 5);
    write_file(dir / "bank2.bin", bytes);
    ToolRun r = run_tool_split(with_sim({"read", "2", "0:15", "-o", "-"}));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.stdout_bytes, bytes.substr(0, 16));

    // A 24C32 in a 24C64's place: its halves read alike, and the tool says so.
    r = run_tool(with_sim({"read", "2", "-o", scratch("c32.bin").string()}));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.report["wraparound"]["chip_bytes"], 4096) << r.out;
    write_file(scratch("8k.bin"), all_values_file(8192, 6));
    r = run_tool(with_sim({"write", "2", scratch("8k.bin").string(), "--backup", scratch("b.hex").string()}));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("nothing written"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir / "bank2.bin"), bytes);
    // Named, the chip reads whole; a file bigger than it is refused as such.
    r = run_tool(with_sim({"read", "2", "-o", scratch("c32.bin").string(), "--chip", "24c32"}));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(scratch("c32.bin")), bytes);
    r = run_tool(with_sim({"write", "2", scratch("8k.bin").string(), "--chip", "24c32"}));
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("does not fit"), std::string::npos) << r.out;
}

// A console left in the middle of a dialogue: the chip file is compared
// before and after the tool attaches.
TEST(EepromProgram, AttachingToALeftConsoleChangesOnlyWhatItMust) {
    const auto dir = scratch("left");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string chip = all_values_file(8192, 8);
    write_file(dir / "bank3.bin", chip);
    TcpSimulator tcp({"--eeprom-dir", dir.string()});
    ASSERT_TRUE(tcp.ok());
    // Left at the address prompt of a byte erase, no digits: nothing may change.
    type_keys(tcp.address(), "134");
    ToolRun r = run_tool({"--tcp", tcp.address(), "read", "3", "0:3", "-o", scratch("l.bin").string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir / "bank3.bin"), chip);
    // Left at the data prompt: one byte must change; named, and a read says status 2.
    type_keys(tcp.address(), "3100\r");
    r = run_tool({"--tcp", tcp.address(), "read", "3", "0:3", "-o", scratch("l.bin").string()});
    EXPECT_EQ(r.status, 2) << r.out;
    ASSERT_EQ(r.report["unasked_changes"].size(), 1u) << r.out;
    EXPECT_EQ(r.report["unasked_changes"][0]["address"], 100);
    EXPECT_NE(r.out.find("bank 3 address 0x0064 (100) now holds 0xFF"), std::string::npos) << r.out;
    std::string expected = chip;
    expected[100] = '\xFF';
    EXPECT_EQ(read_file(dir / "bank3.bin"), expected);
}

TEST(EepromProgram, SimulatorsWordsPassThroughAndItNeverOutlivesTheTool) {
    // A chip file in use: the simulator's refusal reaches the user.
    const auto dir = scratch("locked");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    TcpSimulator holder({"--eeprom-dir", dir.string()});
    ASSERT_TRUE(holder.ok());
    ToolRun r = run_tool({"--sim", "scan", "--", "--eeprom-dir", dir.string()});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("tolvenor-sim"), std::string::npos) << r.out;

    // Killed while its simulator works: the simulator goes too.
    const auto running = start_tool({"--quiet", "--sim", "test", "0", "--", "--eeprom-dir", "none"});
    const pid_t tool = running->pid();
    pid_t sim = -1;
    for (int i = 0; i < 500 && sim <= 0; ++i) {
        sim = first_child(tool);
        ::usleep(20'000);
    }
    ASSERT_GT(sim, 0);
    ::usleep(300'000);
    running->signal(SIGKILL);
    running->wait();
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = !process_alive(sim);
        ::usleep(20'000);
    }
    EXPECT_TRUE(gone) << "tolvenor-sim " << sim << " outlived the tool";
}

TEST(EepromProgram, PlanPrintsBoardTime) {
    ToolRun r = run_tool({"--plan", "test", "0"});
    ASSERT_EQ(r.status, 0) << r.out;
    // Five patterns over 8 KiB: minutes of board time on a real bench.
    EXPECT_GT(r.report["plan_seconds"].get<double>(), 600.0);
}

} // namespace
