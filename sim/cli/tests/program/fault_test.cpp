// --fault on the program: a power cut in the middle of a byte write restarts
// the board, and the chip file holds what the chip holds: the interrupted
// page undefined (the same values for the same seed), every other byte intact.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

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
        const std::string before_cut = banner() + menu() +
                                       "1\n\r\n\rSelecione o banco (0 a 7)2\n\rBanco selecionado->02" +
                                       back_to_menu(2) + "3" + kAddressPrompt + "100\r\n\rEntre com o dado->A";
        EXPECT_EQ(r.out, before_cut + banner() + menu());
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

TEST(Fault, ABadFaultTextIsOneLineAndExitStatusTwo) {
    const Result r = run({kSim, "--fault", "power-cut:chip=2", kImage}, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvenor-sim: invalid --fault 'power-cut:chip=2': give one of at=TIME or after=N\n");
}

} // namespace
} // namespace tolvenor::cli::testing
