// A scripted board: the console's dialogue behind a Link, on a clock of its
// own, so the client's pacing, deadlines, resynchronisations, restarts and
// Ctrl-C are tested offline in milliseconds. Its chips are byte arrays that a
// test fills, pulls, shrinks or tears; every key it receives is kept.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console_text.h"
#include "link.h"
#include "tolvenor/testing/console.h"

namespace eeprom_test {

using namespace tolvenor::eeprom;
using namespace std::chrono_literals;

class ScriptedBoard : public Link {
public:
    using Time = std::chrono::steady_clock::time_point;

    // A chip of `bytes.size()` bytes answers for every address, modulo its size.
    std::array<std::optional<std::vector<std::uint8_t>>, 8> chips;
    // A chip that takes one address byte (24C01..24C16): of the two the
    // firmware sends, the high one is its address and the low one data.
    std::array<bool, 8> one_address_byte{};
    // The console's state, as a person may have left it.
    int state = 0;     // 0 menu, 1 bank, 2 address, 3 data
    int operation = 0; // 3 write, 4 byte erase, 5 dump start, 6 dump end
    int bank = kNoBank;
    unsigned address = 0;
    std::string digits;
    unsigned dump_first = 0;

    bool silent = false;             // no echo, no reply: a board that is off
    Time speaks_at{};                // says nothing before (a restart's pause)
    std::vector<std::uint8_t> keys;  // every key received, in order
    std::size_t keys_while_busy = 0; // keys that came before the reply to the last was out
    // Runs before each key is handled; may restart the board, pull a chip,
    // ...; returns true when the key is lost (a restart took it).
    std::function<bool(ScriptedBoard &, std::uint8_t)> before_key;
    std::size_t writes = 0;      // byte writes and byte erases done (not failed)
    std::size_t bank_erases = 0; // key '2' at the menu

    explicit ScriptedBoard(bool fresh = false) : fresh_(fresh) {
        chips.fill(std::vector<std::uint8_t>(kChipSize, 0xFF));
        if (fresh) {
            restart();
        }
    }

    // The banner and the menu, the state back at power-up.
    void restart() {
        state = operation = 0;
        bank = kNoBank;
        address = 0;
        digits.clear();
        out_ = tolvenor::testing::console::banner() + text::menu(kNoBank);
    }
    // A person's keys typed before the tool came, the replies already gone.
    void typed(std::string_view k) {
        for (char c : k) {
            handle(static_cast<std::uint8_t>(c));
        }
        out_.clear();
    }
    // Bytes that stand in a chip at `a` (its size taken into account).
    std::uint8_t &cell(int b, unsigned a) { return (*chips[b])[a % chips[b]->size()]; }

    void send(std::uint8_t key) override {
        now_ += 200us;
        if (!out_.empty()) {
            ++keys_while_busy;
        }
        keys.push_back(key);
        if (before_key && before_key(*this, key)) {
            return;
        }
        if (silent) {
            return;
        }
        out_ += static_cast<char>(key);
        handle(key);
    }
    std::string receive(Time until) override {
        if (now_ < speaks_at) { // still in its start-up pause
            now_ = std::min(until, speaks_at);
            return {};
        }
        if (out_.empty()) {
            now_ = std::max(now_, until) + 1ms; // a wait ends a little after its deadline
            return {};
        }
        now_ += 1ms;
        return std::exchange(out_, {});
    }
    Time now() const override { return now_; }
    std::string describe() const override { return "scripted board"; }
    bool fresh_start() const override { return fresh_; }

    void say(std::string text) { out_ += text; }

private:
    bool present() const { return bank < 8 && chips[bank].has_value(); }

    void handle(std::uint8_t c) {
        switch (state) {
        case 0: menu_key(c); break;
        case 1:
            if (c >= '0' && c <= '7') {
                bank = c - '0';
                out_ += text::bank_selected(bank);
            } else {
                out_ += "\n\rBanco invalido!";
            }
            state = 0;
            break;
        case 2: address_key(c); break;
        case 3: write(address, c, false); break;
        }
        if (state == 0) {
            operation = 0;
            out_ += text::back_to_menu(bank);
        }
    }
    void menu_key(std::uint8_t c) {
        switch (c) {
        case '1':
            out_ += text::kBankPrompt;
            state = 1;
            break;
        case '2':
            ++bank_erases;
            out_ += text::erasing_bank(bank);
            if (present()) {
                std::fill(chips[bank]->begin(), chips[bank]->end(), 0xFF);
                out_ += text::bank_erased();
            } else {
                out_ += text::bank_erase_failed(bank);
            }
            break;
        case '3':
        case '4':
            out_ += text::kAddressPrompt;
            state = 2;
            operation = c - '0';
            break;
        case '5':
            out_ += text::kDumpStartPrompt;
            state = 2;
            operation = 5;
            break;
        default: out_ += "\n\rOpcao invalida!!!"; break;
        }
    }
    void address_key(std::uint8_t c) {
        if (c >= '0' && c <= '9') {
            if (digits.size() < 4) {
                digits += static_cast<char>(c);
            }
            return;
        }
        if (c != '\r' && c != '\n') {
            return;
        }
        if (!digits.empty()) {
            address = static_cast<unsigned>(std::stoul(digits));
        }
        digits.clear();
        if (address > kChipSize - 1) {
            out_ += text::kInvalidAddress;
            state = 0;
            return;
        }
        switch (operation) {
        case 3:
            out_ += text::kDataPrompt;
            state = 3;
            break;
        case 4: write(address, 0xFF, true); break;
        case 5:
            dump_first = address;
            out_ += text::kDumpEndPrompt;
            operation = 6;
            break;
        case 6:
            dump(dump_first, address);
            state = 0;
            break;
        default: state = 0; break;
        }
    }
    void write(unsigned a, std::uint8_t v, bool erase) {
        const bool ok = present();
        if (ok && one_address_byte[bank]) {
            cell(bank, a >> 8) = static_cast<std::uint8_t>(a);
            cell(bank, (a >> 8) + 1) = v;
            ++writes;
        } else if (ok) {
            cell(bank, a) = v;
            ++writes;
        }
        if (erase) {
            out_ += ok ? text::byte_erased(bank, a) : text::byte_erase_failed(bank, a);
        } else {
            out_ += ok ? text::byte_written(bank, a, v) : text::byte_write_failed(bank, a, v);
        }
        state = 0;
    }
    void dump(unsigned first, unsigned last) {
        out_ += text::dump_head(bank, first, last);
        unsigned label = first;
        for (unsigned a = first, n = 1; a <= last; ++a, ++n) {
            const unsigned at = one_address_byte[bank] ? (a >> 8) + 1 : a;
            out_ += present() ? text::hex(cell(bank, at), 2) + " " : "?? ";
            if (n % 16 == 0) {
                label += 16;
                out_ += text::dump_row_break(label);
            }
        }
    }

    bool fresh_;
    std::string out_;
    Time now_{};
};

} // namespace eeprom_test
