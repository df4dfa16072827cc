/*
 * Composes the exact serial text the tests expect from the console, so that power-up and key
 * replies can be compared whole.
 */
#include "tolvenor/testing/console.h"

namespace tolvenor::testing::console {

std::string menu(int bank) { return eeprom::text::menu(bank); }

std::string back_to_menu(int bank) { return eeprom::text::back_to_menu(bank); }

// For bank 3: 1, the prompt, 3, the selection text, then the return to the menu.
std::string bank_selection_seen(int bank) {
    return "1" + kBankPrompt + std::to_string(bank) + bank_selected(bank) + back_to_menu(bank);
}

std::string banner() {
    const std::string rule(kBannerStart);
    return rule + kBannerMarker + "\n\rby Eng. Velditch" + "\n\r\n\rem uso: \n\r\t- USART2" + "\n\r\t- Timer TIM2" +
           "\n\r\t- Canal I2C1" + rule;
}

std::string power_up() { return banner() + menu(); }

} // namespace tolvenor::testing::console
