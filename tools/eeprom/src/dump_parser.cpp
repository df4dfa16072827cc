#include "dump_parser.h"

#include "console_text.h"
#include "tolvenor/support/bytes_text.h"

namespace tolvenor::eeprom {

namespace {
// The console sends upper-case digits only.
bool is_hex_digit(char c) { return support::hex_digit_value(c) >= 0 && !(c >= 'a' && c <= 'f'); }
constexpr auto hex_value = support::hex_digit_value;

// Could `part` (under three bytes) still become a cell?
bool may_become_cell(std::string_view part) {
    if (part.empty()) {
        return true;
    }
    const bool unread = part[0] == '?';
    if (!unread && !is_hex_digit(part[0])) {
        return false;
    }
    if (part.size() >= 2 && (unread ? part[1] != '?' : !is_hex_digit(part[1]))) {
        return false;
    }
    return true;
}
} // namespace

std::optional<std::optional<std::uint8_t>> parse_cell(std::string_view s) {
    if (s.size() < 3 || s[2] != ' ') {
        return std::nullopt;
    }
    if (s[0] == '?' && s[1] == '?') {
        return std::optional<std::uint8_t>{};
    }
    if (!is_hex_digit(s[0]) || !is_hex_digit(s[1])) {
        return std::nullopt;
    }
    return std::optional<std::uint8_t>(static_cast<std::uint8_t>(hex_value(s[0]) * 16 + hex_value(s[1])));
}

DumpParser::DumpParser(int bank, unsigned first, unsigned last)
    : bank_(bank), first_(first), count_(last >= first ? last - first + 1 : 0),
      literal_(text::dump_head(bank, first, last)) {
    cells_.reserve(count_);
    // With no cells to wait for, the closing menu follows the head directly, so it must be queued
    // here.
    if (count_ == 0) {
        literal_ += text::back_to_menu(bank_);
        in_ending_ = true;
    }
}

// The view points into heard_, so a later feed that appends to it can invalidate the view.
std::string_view DumpParser::unexpected_text() const { return std::string_view(heard_).substr(bad_at_); }

Heard DumpParser::off_track() const {
    const std::string_view tail = unexpected_text();
    if (holds_banner(tail)) {
        return Heard::Reset;
    }
    // The start of a banner may be all that has arrived, so the verdict waits and is taken again
    // at the next feed.
    return may_become_banner(tail) ? Heard::Pending : Heard::Unexpected;
}

Heard DumpParser::feed(std::string_view bytes) {
    if (state_ != Heard::Pending) {
        return state_;
    }
    // Judged a byte at a time, so the verdict never depends on how the line
    // cut the text: once off track, a tail that cannot become the banner is
    // Unexpected for good, even if a later byte might look like its start.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        heard_ += bytes[i];
        while (!off_track_ && state_ == Heard::Pending && step()) {
        }
        if (off_track_) {
            state_ = off_track();
        }
        if (state_ != Heard::Pending) {
            heard_.append(bytes.substr(i + 1));
            break;
        }
    }
    return state_;
}

bool DumpParser::step() {
    if (literal_pos_ < literal_.size()) {
        if (pos_ >= heard_.size()) {
            return false;
        }
        if (heard_[pos_] != literal_[literal_pos_]) {
            bad_at_ = pos_;
            off_track_ = true;
            return false;
        }
        ++pos_;
        if (++literal_pos_ == literal_.size()) {
            literal_.clear();
            literal_pos_ = 0;
            if (in_ending_) {
                state_ = Heard::Done;
            }
        }
        return true;
    }
    const std::string_view rest = std::string_view(heard_).substr(pos_);
    // A cell may be split between feeds: "4" waits for more, while "4x" fails at once.
    if (rest.size() < 3) {
        if (!may_become_cell(rest)) {
            bad_at_ = pos_;
            off_track_ = true;
        }
        return false;
    }
    const auto cell = parse_cell(rest);
    if (!cell) {
        bad_at_ = pos_;
        off_track_ = true;
        return false;
    }
    cells_.push_back(*cell);
    pos_ += 3;
    // Rows hold 16 cells counted from the first address; each label is the
    // address of the cell after it.
    if (cells_.size() % 16 == 0) {
        // From address 100, the label after 16 cells is 116, printed as 0074.
        literal_ = text::dump_row_break(first_ + static_cast<unsigned>(cells_.size()));
    }
    // Appended, not assigned: when the count is a multiple of 16, the row break just queued must
    // still be matched before the menu.
    if (cells_.size() == count_) {
        literal_ += text::back_to_menu(bank_);
        in_ending_ = true;
    }
    return true;
}

} // namespace tolvenor::eeprom
