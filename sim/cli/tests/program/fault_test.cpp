// --fault on the program: a power cut in the middle of a byte write restarts
// the board, and the chip file holds what the chip holds: the interrupted
// page undefined (the same values for the same seed), every other byte intact.
// Every fault says on stderr when it strikes and what it did, or at exit why
// it never did; the report lists them all.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <vector>

#include <nlohmann/json.hpp>

#include "program.h"

namespace tolvenor::cli::testing {
namespace {

using namespace console;

std::vector<std::uint8_t> read_file(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Fault, PowerCutRestartsTheBoardAndTheChipFileKeepsTheCutPage) {
    TOLVENOR_REQUIRE_IMAGE();
    std::vector<std::vector<std::uint8_t>> files;
    for (int run_no = 0; run_no < 2; ++run_no) {
        TempDir dir;
        // The restarted firmware is silent for a second: wait that long
        // before calling the run over.
        const Result r = run(sim({"--eeprom-dir", dir / "chips", "--quiet", "1500", "--seed", "5", "--fault",
                                  "power-cut:chip=2,after=0"}),
                             "123100\rA");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(std::regex_match(r.err, std::regex("tolvenor-sim: fault power-cut:chip=2,after=0 struck at "
                                                       "[0-9.]+ s: power cut halfway through chip 2's write cycle: "
                                                       "the board restarts\n")))
            << r.err;
        const std::string before_cut =
            power_up() + bank_selection_seen(2) + "3" + kAddressPrompt + "100\r" + kDataPrompt + "A";
        EXPECT_EQ(r.out, before_cut + power_up());
        files.push_back(read_file(dir / "chips/bank2.bin"));
        ASSERT_EQ(files.back().size(), 8192u);
    }
    EXPECT_EQ(files[0], files[1]) << "the same seed leaves the same values";
    const auto &chip = files[0];
    int changed = 0;
    for (std::size_t a = 0; a < chip.size(); ++a) {
        if (a >= 96 && a < 128) {
            changed += chip[a] != 0xFF;
        } else {
            ASSERT_EQ(chip[a], 0xFF) << "address " << a << " lies outside the interrupted page";
        }
    }
    EXPECT_GT(changed, 16) << "the interrupted page holds values of its own";
}

// One fault that strikes (pulled out during the acknowledge polling of the
// byte write) and one of each way of never striking.
TEST(Fault, EachFaultSaysWhenItStruckOrWhyItNeverDid) {
    TOLVENOR_REQUIRE_IMAGE();
    TempDir dir;
    const std::vector<std::string> faults{"remove:chip=2,after=1", "nack-data:chip=3,at=1ms", "insert:chip=0,at=1ms",
                                          "remove:chip=0,at=100s", "remove:chip=0,after=100", "framing:after=50"};
    std::vector<std::string> args{"--eeprom-dir", "none", "--chips", "0,2", "--report", dir / "run.json"};
    for (const auto &f : faults) {
        args.insert(args.end(), {"--fault", f});
    }
    const Result r = run(sim(args), "123100\rA");
    EXPECT_EQ(r.status, 0) << "a fault that never struck is a warning: " << r.err;
    EXPECT_TRUE(r.out.ends_with(byte_write_failed(2, 100, 0x41) + back_to_menu(2))) << r.out;
    const std::string t = "[0-9]+\\.[0-9]{6} s";
    const std::string expected_err =
        "tolvenor-sim: fault remove:chip=2,after=1 struck at " + t + ": chip 2 pulled out of its socket\n" +
        "tolvenor-sim: fault nack-data:chip=3,at=1ms never struck: socket 3 was empty at 0\\.001000 s\n" +
        "tolvenor-sim: fault insert:chip=0,at=1ms never struck: socket 0 already held a chip at 0\\.001000 s\n" +
        "tolvenor-sim: fault remove:chip=0,at=100s never struck: the run ended first, at " + t + "\n" +
        "tolvenor-sim: fault remove:chip=0,after=100 never struck: only [0-9] transfer\\(s\\) reached the chip in "
        "socket 0\n" +
        "tolvenor-sim: fault framing:after=50 never struck: only 8 byte\\(s\\) were typed\n";
    EXPECT_TRUE(std::regex_match(r.err, std::regex(expected_err))) << r.err;

    const auto json = nlohmann::json::parse(testing::read_file(dir.path() / "run.json"));
    const auto &listed = json["faults"];
    ASSERT_EQ(listed.size(), faults.size()) << json;
    EXPECT_EQ(listed[0]["fault"], "remove:chip=2,after=1");
    EXPECT_EQ(listed[0]["struck"], true);
    EXPECT_GT(listed[0]["at_ns"], 0);
    EXPECT_EQ(listed[0]["what"], "chip 2 pulled out of its socket");
    EXPECT_EQ(listed[1]["why"], "socket 3 was empty at 0.001000 s");
    for (std::size_t i = 1; i < faults.size(); ++i) {
        EXPECT_EQ(listed[i]["fault"], faults[i]);
        EXPECT_EQ(listed[i]["struck"], false);
        EXPECT_FALSE(listed[i].contains("at_ns")) << listed[i];
        EXPECT_FALSE(listed[i]["why"].get<std::string>().empty()) << listed[i];
    }
}

TEST(Fault, ABadFaultTextIsOneLineAndExitStatusTwo) {
    const Result r = run({kSim, "--fault", "power-cut:chip=2", kImage}, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvenor-sim: invalid --fault 'power-cut:chip=2': give one of at=TIME or after=N\n");
}

} // namespace
} // namespace tolvenor::cli::testing
