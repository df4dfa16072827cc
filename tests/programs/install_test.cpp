// make install: the programs land in PREFIX/bin and, called by name from any
// folder, still run this tree's image (the README's examples call them so).
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "subprocess.h"

namespace tolvenor::cli::testing {
namespace {

TEST(Install, ProgramsRunByNameFromAnyFolder) {
    if (!std::filesystem::exists(TOLVENOR_FIRMWARE_ELF)) {
        GTEST_SKIP() << "firmware image not built";
    }
    TempDir prefix;
    const Result installed = run({CMAKE_COMMAND, "--install", TOLVENOR_HOST_BUILD, "--prefix", prefix.path().string(),
                                  "--strip"}); // stripped: the test's copies need no debug information
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    for (const std::string program : {"tolvenor-sim", "tolvenor-speed"}) {
        EXPECT_TRUE(std::filesystem::exists(prefix.path() / "bin" / program)) << program;
    }

    // Select bank 2 in a folder far from the tree, the program found through PATH.
    const Result r =
        run({"/bin/sh", "-c", "cd / && PATH=\"$0/bin:$PATH\" exec tolvenor-sim --speed 0 --eeprom-dir none",
             prefix.path().string()},
            "12");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("selec.->2"), std::string::npos) << r.out;
}

} // namespace
} // namespace tolvenor::cli::testing
