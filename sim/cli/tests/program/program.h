// What the tests of the tolvenor-sim program share: where the program and
// the image are, and the console texts the firmware sends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "subprocess.h"
#include "tolvenor/testing/console.h"

namespace tolvenor::cli::testing {

inline const std::string kSim = TOLVENOR_SIM;
// $TOLVENOR_FIRMWARE_ELF, when set, names another build of the image to test.
inline const std::string kImage = [] {
    const char *env = std::getenv("TOLVENOR_FIRMWARE_ELF");
    return std::string(env != nullptr && *env != '\0' ? env : TOLVENOR_FIRMWARE_ELF);
}();

// The image is built by the firmware preset; without it these tests cannot say anything.
#define TOLVENOR_REQUIRE_IMAGE()                                                                                       \
    if (!std::filesystem::exists(::tolvenor::cli::testing::kImage))                                                    \
    GTEST_SKIP() << "firmware image not built: " << ::tolvenor::cli::testing::kImage

// tolvenor-sim as fast as the host allows, on the real image (or `image`), with `extra` options.
inline std::vector<std::string> sim(std::vector<std::string> extra, const std::string &image = kImage) {
    std::vector<std::string> args{kSim, "--speed", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(image);
    return args;
}

// The console's texts, shared with the other tiers.
namespace console = ::tolvenor::testing::console;

} // namespace tolvenor::cli::testing
