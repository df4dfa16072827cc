// What the tests of the tolvenor-sim program share: where the program and
// the image are, and the console texts the firmware sends.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "subprocess.h"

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

namespace console {

inline std::string banner() {
    const std::string rule = "\r\n\r\n" + std::string(46, '-');
    return rule + "\n\rTolvenor com Nucleo-F446RE\n\rby Eng. Velditch" + "\n\r\n\rem uso: \n\r\t- USART2" +
           "\n\r\t- Timer TIM2" + "\n\r\t- Canal I2C1" + rule;
}

// The menu, with the selected bank after the arrow (none: -1).
inline std::string menu(int bank = -1) {
    return std::string("\n\r\n\rMenu principal:") + "\n\r1 - Seleciona banco (0 a 7) selec.->" +
           (bank >= 0 ? std::to_string(bank) : "") + "\n\r2 - Apaga banco" + "\n\r3 - Grava dado" +
           "\n\r4 - Apaga dado" + "\n\r5 - Dump da mem\xC3\xB3ria" + "\n\rEntre com sua opcao->";
}

// The end of every dialogue: two blank lines and the menu.
inline std::string back_to_menu(int bank) { return "\n\r\n\r" + menu(bank); }

inline const std::string kAddressPrompt = "\n\r\n\rEntre com o endere\xC3\xA7o (0 a 8191 [ENTER])->";

} // namespace console

} // namespace tolvenor::cli::testing
