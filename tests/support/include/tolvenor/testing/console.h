// The console's texts for the tests of every tier, byte for byte as the
// firmware sends them. Most are the menu client's own (tools/eeprom), so
// every test of the firmware also holds the client's texts to the firmware's
// bytes; here are the defaults tests want and the few texts a client never
// waits for.
#pragma once

#include <string>

#include "console_text.h"

namespace tolvenor::testing::console {

using eeprom::kNoBank;
using eeprom::text::bank_erase_failed;
using eeprom::text::bank_erased;
using eeprom::text::bank_selected;
using eeprom::text::byte_erase_failed;
using eeprom::text::byte_erased;
using eeprom::text::byte_write_failed;
using eeprom::text::byte_written;
using eeprom::text::dump_head;
using eeprom::text::dump_row_break;
using eeprom::text::dump_table_head;
using eeprom::text::dump_title;
using eeprom::text::erasing_bank;

// As strings, for building whole replies with +.
inline const std::string kAddressPrompt{eeprom::text::kAddressPrompt};
inline const std::string kBankPrompt{eeprom::text::kBankPrompt};
inline const std::string kBannerStart{eeprom::text::kBannerStart};
inline const std::string kBannerMarker{eeprom::text::kBannerMarker};
inline const std::string kBlankLines{eeprom::text::kBlankLines};
inline const std::string kDataPrompt{eeprom::text::kDataPrompt};
inline const std::string kDumpEndPrompt{eeprom::text::kDumpEndPrompt};
inline const std::string kDumpStartPrompt{eeprom::text::kDumpStartPrompt};
inline const std::string kInvalidAddress{eeprom::text::kInvalidAddress};
inline const std::string kMenuPrompt{eeprom::text::kMenuPrompt};

inline const std::string kInvalidOption = "\n\rOpcao invalida!!!";
inline const std::string kInvalidBank = "\n\rBanco invalido!";

// The main menu; until a bank is chosen the firmware holds the number of
// sockets as its bank and the menu shows none.
std::string menu(int bank = kNoBank);
// The blank lines and the menu that end every operation.
std::string back_to_menu(int bank = kNoBank);

// What the terminal shows while a person selects `bank` from the menu: the
// echoed keys, the prompt, the confirmation and the menu again.
std::string bank_selection_seen(int bank);

// The banner every reset sends, between its two rules.
std::string banner();
// Everything a reset sends before the first key: the banner and the menu.
std::string power_up();

} // namespace tolvenor::testing::console
