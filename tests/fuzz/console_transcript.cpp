/*
 * Follows the console's output one transmission at a time and turns each reported outcome into an
 * update of the shared ShadowBanks. A bank erase and a dump span several sends, so on_send
 * remembers which is under way: an open dump passes every send to dump_entry, and after an erase
 * notice the next send has to be its verdict. Otherwise a send is tried as an erase notice, a dump
 * header and then the four confirmations, and a text that fits none is ignored. Sends must
 * therefore arrive whole and in order.
 */
#include "console_transcript.h"

#include <cstdio>
#include <cstring>

#include "fuzz_check.h"

namespace {

bool starts_with(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

// "...banco B | End AAAA" and optionally " | Dado XX" after `prefix`.
struct Confirmation {
    unsigned bank = 0;
    unsigned address = 0;
    unsigned data = 0xFF;
};

// Gives nullopt only for a different prefix. Once the prefix matches, the rest must fit to its
// last character, so a garbled confirmation fails the check instead of passing as unrelated text.
std::optional<Confirmation> parse(const std::string &text, const char *prefix, bool with_data, std::size_t addresses) {
    if (!starts_with(text, prefix)) {
        return std::nullopt;
    }
    Confirmation c;
    const char *rest = text.c_str() + std::strlen(prefix);
    int used = 0;
    // %n is not counted in the result. "3 | End 0120 | Dado 7F" yields 3 fields: bank 3, decimal
    // address 120 and data 0x7F, with `used` on the terminator.
    const int fields = with_data ? std::sscanf(rest, "%1u | End %4u | Dado %2X%n", &c.bank, &c.address, &c.data, &used)
                                 : std::sscanf(rest, "%1u | End %4u%n", &c.bank, &c.address, &used);
    FUZZ_CHECK(fields == (with_data ? 3 : 2) && rest[used] == '\0', "malformed confirmation \"%s\"", text.c_str());
    FUZZ_CHECK(c.address < addresses, "confirmation names address %u", c.address);
    return c;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

} // namespace

void ConsoleTranscript::on_send(const std::string &text) {
    if (dump_) {
        dump_entry(text);
        return;
    }
    if (erasing_) {
        const unsigned bank = *erasing_;
        // Cleared before the verdict is read, since a single send settles the erase either way.
        erasing_.reset();
        if (text == "\n\rBanco apagado") {
            FUZZ_CHECK(bank < ShadowBanks::kBanks, "erase of bank %u confirmed", bank);
            shadow_.confirmed_erase(bank);
        } else {
            FUZZ_CHECK(text == "\n\rFalha ao apagar banco " + std::to_string(bank), "erase ends with \"%s\"",
                       text.c_str());
            if (bank < ShadowBanks::kBanks) {
                shadow_.failed_erase(bank);
            }
        }
        return;
    }

    unsigned bank = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "\n\r\n\rApagando banco %1u%n", &bank, &used) == 1 && text[used] == '\0') {
        erasing_ = bank;
        return;
    }
    unsigned first = 0;
    unsigned last = 0;
    // Addresses are hexadecimal here but decimal in the confirmations: "0010" means 16 in this
    // header and 10 there.
    if (std::sscanf(text.c_str(), "\n\r\n\rDump do banco %1u | End Ini %4X | End final %4X\n\r%n", &bank, &first, &last,
                    &used) == 3 &&
        text[used] == '\0') {
        FUZZ_CHECK(first < shadow_.addresses() && last < shadow_.addresses(), "dump %u..%u", first, last);
        // With first above last, `next` starts past the end, so only the table head and the ending
        // are accepted.
        dump_ = Dump{bank, first, last};
        return;
    }

    // A confirmation names bank 8 only when no bank is selected, and then the
    // driver refused the call: it can only be a failure.
    if (const auto c = parse(text, "\n\rDado gravado no banco ", true, shadow_.addresses())) {
        FUZZ_CHECK(c->bank < ShadowBanks::kBanks, "write to bank %u confirmed", c->bank);
        shadow_.confirmed_write(c->bank, static_cast<std::uint16_t>(c->address), static_cast<std::uint8_t>(c->data));
    } else if (const auto c = parse(text, "\n\rDado apagado no banco ", false, shadow_.addresses())) {
        FUZZ_CHECK(c->bank < ShadowBanks::kBanks, "byte erase in bank %u confirmed", c->bank);
        // A byte erase is recorded as a write of 0xFF, the erased value.
        shadow_.confirmed_write(c->bank, static_cast<std::uint16_t>(c->address), 0xFF);
    } else if (const auto c = parse(text, "\n\rFalha ao gravar no banco ", true, shadow_.addresses())) {
        if (c->bank < ShadowBanks::kBanks) {
            shadow_.failed_write(c->bank, static_cast<std::uint16_t>(c->address), static_cast<std::uint8_t>(c->data));
        }
    } else if (const auto c = parse(text, "\n\rFalha ao apagar dado no banco ", false, shadow_.addresses())) {
        if (c->bank < ShadowBanks::kBanks) {
            shadow_.failed_write(c->bank, static_cast<std::uint16_t>(c->address), 0xFF);
        }
    }
}

// After the header: the table head, then one send per address ("HH " or
// "?? ", with a line break and the next row's label every 16 addresses),
// then the common ending.
void ConsoleTranscript::dump_entry(const std::string &text) {
    Dump &d = *dump_;
    if (!d.table) {
        FUZZ_CHECK(text.rfind(std::string(52, '-'), 0) == 0, "dump without its table head: \"%s\"", text.c_str());
        d.table = true;
        return;
    }
    if (text == "\n\r\n\r") {
        // `last` is inclusive: a dump of 0 to 15 takes 16 entries and ends with `next` at 16.
        FUZZ_CHECK(d.next > d.last, "dump ended at %u of %u", d.next, d.last);
        // `d` refers into dump_, so it must not be used after this reset.
        dump_.reset();
        return;
    }
    FUZZ_CHECK(d.next <= d.last, "dump goes past its end %u", d.last);
    FUZZ_CHECK((text.size() == 3 || text.size() == 10) && text[2] == ' ', "dump entry \"%s\"", text.c_str());
    if (is_hex(text[0]) && is_hex(text[1])) {
        const auto value = static_cast<std::uint8_t>(std::stoul(text.substr(0, 2), nullptr, 16));
        FUZZ_CHECK(d.bank < ShadowBanks::kBanks && shadow_.allows(d.bank, static_cast<std::uint16_t>(d.next), value),
                   "dump of bank %u shows %02X at %u", d.bank, value, d.next);
    } else {
        // An unreadable byte makes no claim about the chip, so the shadow is not asked, but it
        // still uses up its address below.
        FUZZ_CHECK(text.rfind("??", 0) == 0, "dump entry \"%s\"", text.c_str());
    }
    ++d.next;
}
