// The console's hexadecimal dump, read as it arrives: header, table head,
// then one cell per address ("41 ", or "?? " where the read failed), a row
// break with the next label after every 16th cell, and the menu at the end.
// Every byte of it is checked against what the board must send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange.h"

namespace tolvenor::eeprom {

class DumpParser {
public:
    // The dump of `bank` from `first` to `last` inclusive, as it follows the
    // echo of the end address's Enter.
    DumpParser(int bank, unsigned first, unsigned last);

    // Pending until the menu is in; Done, Unexpected or Reset.
    Heard feed(std::string_view bytes);
    Heard state() const { return state_; }

    // One entry per address, nullopt where the board sent "??".
    const std::vector<std::optional<std::uint8_t>> &cells() const { return cells_; }
    std::size_t cells_seen() const { return cells_.size(); }
    const std::string &heard() const { return heard_; }
    // The text from where it went wrong (Unexpected/Reset).
    std::string_view unexpected_text() const;

private:
    // Judges what has come so far; false once it needs more bytes.
    bool step();
    Heard off_track() const;

    int bank_;
    unsigned first_;
    std::size_t count_;
    std::string heard_;
    std::size_t pos_ = 0; // next byte of heard_ to judge
    std::string literal_; // the fixed text expected next (head, row break, ending)
    std::size_t literal_pos_ = 0;
    bool in_ending_ = false;
    std::vector<std::optional<std::uint8_t>> cells_;
    Heard state_ = Heard::Pending;
    bool off_track_ = false;
    std::size_t bad_at_ = 0;
};

// Parses "HH " / "?? " at the start of `s` (3 bytes); nullopt if not a cell.
std::optional<std::optional<std::uint8_t>> parse_cell(std::string_view s);

} // namespace tolvenor::eeprom
