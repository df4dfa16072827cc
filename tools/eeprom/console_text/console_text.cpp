/*
 * Builds the console's replies as strings, with no state kept between calls. Two formatters pad
 * numbers with zeros, and the other functions set the results between fixed pieces of text.
 * Confirmations give addresses in decimal, while dumps give them in hexadecimal.
 */
#include "console_text.h"

#include <cstdio>

namespace tolvenor::eeprom::text {

// The digit count is a minimum width, not a limit: hex(5, 2) gives "05", but hex(0x123, 2) gives
// "123".
std::string hex(unsigned value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, value);
    return buf;
}

namespace {
std::string dec(unsigned value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*u", digits, value);
    return buf;
}
// Bank 2 and address 100 give "2 | End 0100".
std::string bank_and_address(int bank, unsigned address) {
    return dec(static_cast<unsigned>(bank), 1) + " | End " + dec(address, 4);
}
} // namespace

std::string menu(int bank) {
    std::string m = "\n\r\n\rMenu principal:\n\r1 - Seleciona banco (0 a 7) selec.->";
    // With kNoBank the arrow stays bare; other values are printed as they come, without a range
    // check.
    if (bank != kNoBank) {
        m += dec(static_cast<unsigned>(bank), 1);
    }
    m += "\n\r2 - Apaga banco\n\r3 - Grava dado\n\r4 - Apaga dado\n\r5 - Dump da memória";
    m += kMenuPrompt;
    return m;
}

std::string back_to_menu(int bank) { return std::string(kBlankLines) + menu(bank); }

// Two digits here, so bank 2 reads "02"; the other messages print it as "2".
std::string bank_selected(int bank) { return "\n\rBanco selecionado->" + dec(static_cast<unsigned>(bank), 2); }
std::string erasing_bank(int bank) { return "\n\r\n\rApagando banco " + dec(static_cast<unsigned>(bank), 1); }
std::string bank_erased() { return "\n\rBanco apagado"; }
std::string bank_erase_failed(int bank) { return "\n\rFalha ao apagar banco " + dec(static_cast<unsigned>(bank), 1); }
std::string byte_erased(int bank, unsigned address) {
    return "\n\rDado apagado no banco " + bank_and_address(bank, address);
}
std::string byte_erase_failed(int bank, unsigned address) {
    return "\n\rFalha ao apagar dado no banco " + bank_and_address(bank, address);
}
std::string byte_written(int bank, unsigned address, std::uint8_t value) {
    return "\n\rDado gravado no banco " + bank_and_address(bank, address) + " | Dado " + hex(value, 2);
}
std::string byte_write_failed(int bank, unsigned address, std::uint8_t value) {
    return "\n\rFalha ao gravar no banco " + bank_and_address(bank, address) + " | Dado " + hex(value, 2);
}

std::string dump_head(int bank, unsigned first, unsigned last) {
    return dump_title(bank, first, last) + dump_table_head(first);
}

std::string dump_title(int bank, unsigned first, unsigned last) {
    return "\n\r\n\rDump do banco " + dec(static_cast<unsigned>(bank), 1) + " | End Ini " + hex(first, 4) +
           " | End final " + hex(last, 4) + "\n\r";
}

// The five spaces match the width of a row label, four digits and a space. Sixteen columns of
// three characters follow, and the last one's trailing space is not underlined: 5 + 48 - 1 = 52
// dashes. Columns count from the row's start, so a dump from 0064 shows that byte under 00.
std::string dump_table_head(unsigned first) {
    std::string s = std::string(52, '-') + "\n\r     ";
    for (unsigned c = 0; c < 16; ++c) {
        s += hex(c, 2) + " ";
    }
    s += "\n\r" + hex(first, 4) + " ";
    return s;
}

// The mask keeps the label at four digits: 0x10000 becomes "0000", where hex() alone would give
// five.
std::string dump_row_break(unsigned label) { return "\n\r" + hex(label & 0xFFFFU, 4) + " "; }

} // namespace tolvenor::eeprom::text
