// The console's texts as the board sends them: the menu, the prompts and the
// confirmations, byte for byte. The client builds the exact reply it expects
// for every key from these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvenor::eeprom {

inline constexpr int kBanks = 8;
inline constexpr unsigned kChipSize = 8192;
inline constexpr unsigned kPageSize = 32;
inline constexpr int kNoBank = 8; // the console's value while no bank is selected

namespace text {

// Every board reset sends this before anything else (the start of the banner).
inline constexpr std::string_view kBannerStart = "\r\n\r\n----------------------------------------------";
// What tells the banner apart from any reply: its first line of text.
inline constexpr std::string_view kBannerMarker = "\n\rTolvenor com Nucleo-F446RE";
inline constexpr std::string_view kMenuPrompt = "\n\rEntre com sua opcao->";
inline constexpr std::string_view kBankPrompt = "\n\r\n\rSelecione o banco (0 a 7)";
inline constexpr std::string_view kAddressPrompt = "\n\r\n\rEntre com o endereço (0 a 8191 [ENTER])->";
inline constexpr std::string_view kDumpStartPrompt = "\n\rEnd inicial->";
inline constexpr std::string_view kDumpEndPrompt = "\n\rEnd final->";
inline constexpr std::string_view kDataPrompt = "\n\rEntre com o dado->";
inline constexpr std::string_view kBlankLines = "\n\r\n\r";
inline constexpr std::string_view kInvalidAddress = "\n\rEndereço invalido!";

// The main menu; the bank's digit follows the first option's arrow once one is selected.
std::string menu(int bank);
// The blank lines and the menu that end every operation.
std::string back_to_menu(int bank);

std::string bank_selected(int bank);
std::string erasing_bank(int bank);
std::string bank_erased();
std::string bank_erase_failed(int bank);
std::string byte_erased(int bank, unsigned address);
std::string byte_erase_failed(int bank, unsigned address);
std::string byte_written(int bank, unsigned address, std::uint8_t value);
std::string byte_write_failed(int bank, unsigned address, std::uint8_t value);

// The dump's header and table head, up to the first row's label: the two
// sends dump_title() and dump_table_head().
std::string dump_head(int bank, unsigned first, unsigned last);
// The line naming the bank and the limits.
std::string dump_title(int bank, unsigned first, unsigned last);
// The rule, the column numbers and the first row's label.
std::string dump_table_head(unsigned first);
// A row break and the next row's label.
std::string dump_row_break(unsigned label);
std::string hex(unsigned value, int digits);

} // namespace text
} // namespace tolvenor::eeprom
