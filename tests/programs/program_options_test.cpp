// The helper programs' command lines: --help prints the options and ends
// with status 0; an unknown option or a bad value is one line on stderr,
// status 2, and no work done (nothing on stdout).
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "subprocess.h"

namespace tolvenor::cli::testing {
namespace {

const std::string kSoak = SOAK;
const std::string kBench = TOLVENOR_SPEED;
const std::string kSim = TOLVENOR_SIM;
const std::string kFuzzRun = TOLVENOR_ROOT "/tests/fuzz/run.sh";
const std::string kSeededFaults = TOLVENOR_ROOT "/scripts/seeded-faults";

struct Refusal {
    std::vector<std::string> args;
    std::string reason; // part of the one line on stderr
};

TEST(ToolOptions, HelpListsTheOptions) {
    const std::vector<std::pair<std::string, std::string>> programs{
        {kSoak, "--keys"}, {kBench, "--runs"}, {kSim, "--serial"}, {kFuzzRun, "SECONDS"}, {kSeededFaults, "--only"}};
    for (const auto &[program, option] : programs) {
        const Result r = run({program, "--help"});
        EXPECT_EQ(r.status, 0) << program << '\n' << r.err;
        EXPECT_NE(r.out.find(option), std::string::npos) << program << '\n' << r.out;
        EXPECT_EQ(r.err, "") << program;
    }
}

TEST(ToolOptions, BadValuesAreRefused) {
    const std::string elf = TOLVENOR_FIRMWARE_ELF;
    const std::vector<Refusal> table{
        {{kSoak, "--keys", "10k"}, "--keys"},  // make soak KEYS=10k once ran 10 keys
        {{kSoak, "--keys", "abc"}, "--keys"},  // once an uncaught std::invalid_argument
        {{kSoak, "--keys", "-5"}, "--keys"},   // would wrap to a huge unsigned number
        {{kSoak, "--keys", "0"}, "--keys"},    // a soak of nothing proves nothing
        {{kSoak, "--keys", "0x10"}, "--keys"}, // decimal only: no hexadecimal, no octal
        {{kSoak, "--seed", "1.5"}, "--seed"},
        {{kSoak, "--seed", "18446744073709551616"}, "too large"}, // 2^64 would saturate
        {{kSoak, "--keys"}, "--keys"},                            // value missing
        {{kSoak, "--bogus"}, "--bogus"},                          // once ran a 2000-key soak
        {{kSoak, "stray"}, "stray"},
        {{kSoak, "--image", "/nonexistent.elf"}, "/nonexistent.elf"},
        {{kSoak, "--image", "/proc/self/exe"}, "ARM"}, // a file, but not an image the bench runs
        {{kBench, "--bogus"}, "--bogus"},
        {{kBench, "--runs", "0"}, "--runs"},
        {{kBench, "--runs", "many"}, "--runs"},
        {{kBench, "--only", "nothing-like-this"}, "no workload"},
        {{kBench, "/nonexistent.elf"}, "/nonexistent.elf"},
        {{kBench, "/proc/self/exe"}, "ARM"},
        {{kSim, "--bogus", elf}, "--bogus"},
        {{kFuzzRun, TOLVENOR_ROOT, "3m"}, "SECONDS=3m"},
        {{kFuzzRun, TOLVENOR_ROOT, "10", "nonesuch"}, "unknown target nonesuch"},
        {{kSeededFaults, "--bogus"}, "--bogus"},
        {{kSeededFaults, "--only", "nonesuch"}, "no fault nonesuch"}, // once ran nothing and passed
        // The Makefile's own choices, refused before anything is built (-n: nothing runs either way).
        {{TOLVENOR_MAKE, "--no-print-directory", "-C", TOLVENOR_ROOT, "-n", "flash", "IMAGE=nonesuch"},
         "IMAGE=nonesuch"},
        {{TOLVENOR_MAKE, "--no-print-directory", "-C", TOLVENOR_ROOT, "-n", "firmware", "HSE_BYPASS=ON"},
         "IMAGE=bypass"},
    };
    for (const Refusal &c : table) {
        const Result r = run(c.args);
        std::string shown;
        for (const auto &a : c.args) {
            shown += std::filesystem::path(a).filename().string() + ' ';
        }
        EXPECT_EQ(r.status, 2) << shown << '\n' << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << '\n' << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << shown << '\n' << r.err;
        EXPECT_EQ(r.out, "") << shown;
    }
}

} // namespace
} // namespace tolvenor::cli::testing
