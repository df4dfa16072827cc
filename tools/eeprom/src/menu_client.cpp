/*
 * Drives the board's text menu over a link, sending keys and matching the text that comes back. A
 * write, erase or dump is a list of steps: run selects the bank, then run_step sends each key and
 * waits for its echo and reply. Bytes that arrive after a finished reply stay in early_ until the
 * next read takes them. Trouble travels as ConsoleError, whose heard text lets resync work out how
 * to reach the menu again. run and dump then try once more, but a board reset or a silent board
 * goes to the caller. shown_bank_ spares needless bank changes and is set to -1 before each resync
 * made for a failed operation.
 */
#include "menu_client.h"

#include <cstdio>
#include <utility>

#include "console_text.h"
#include "dump_parser.h"
#include "tolvenor/support/bytes_text.h"

namespace tolvenor::eeprom {

namespace {

bool ends_with(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

std::string key_name(std::uint8_t k) {
    char buf[24];
    // Printable ASCII is shown as itself in quotes, anything else in hex: the key 7 gives '7',
    // Enter gives 0x0D.
    if (k >= 0x20 && k < 0x7F) {
        std::snprintf(buf, sizeof buf, "'%c'", k);
    } else {
        std::snprintf(buf, sizeof buf, "0x%02X", k);
    }
    return buf;
}

std::string seconds_text(Clock::duration d) {
    char buf[32];
    // %g drops trailing zeros, so 300 ms reads "0.3 s" and a minute "60 s".
    std::snprintf(buf, sizeof buf, "%g s", std::chrono::duration<double>(d).count());
    return buf;
}

// The bank the menu shows after "selec.->": a digit, or none (no bank selected).
int bank_in_menu(std::string_view text) {
    const auto at = text.rfind("selec.->");
    // The last marker counts, since the text may hold several menus. With no marker, or nothing
    // after it yet, the bank is unknown (-1), which is not the same as kNoBank: that one means the
    // menu was seen with no bank digit from 0 to 7.
    if (at == std::string_view::npos || at + 8 >= text.size()) {
        return -1;
    }
    const char c = text[at + 8];
    return (c >= '0' && c <= '7') ? c - '0' : kNoBank;
}

// How many address digits the console holds: those echoed after the last
// address prompt (anything else typed there is dropped), at most four.
std::optional<std::string> digits_after_prompt(std::string_view text) {
    std::size_t best = std::string_view::npos;
    std::size_t len = 0;
    // Of the three prompts, the one that starts latest in the text is the question now open.
    for (std::string_view p : {text::kAddressPrompt, text::kDumpStartPrompt, text::kDumpEndPrompt}) {
        const auto at = text.rfind(p);
        if (at != std::string_view::npos && (best == std::string_view::npos || at > best)) {
            best = at;
            len = p.size();
        }
    }
    if (best == std::string_view::npos) {
        return std::nullopt;
    }
    std::string digits;
    for (char c : text.substr(best + len)) {
        if (c == '\r' || c == '\n') {
            return std::nullopt; // the entry ended: something followed it
        }
        if (c >= '0' && c <= '9' && digits.size() < 4) {
            digits += c;
        }
    }
    // May be empty: a prompt with nothing typed after it is still an open entry, unlike nullopt.
    return digits;
}

} // namespace

std::string printable(std::string_view bytes, std::size_t limit) {
    // Keeps the tail, because the newest bytes show where the talk went wrong. The limit counts
    // raw bytes, before escaping.
    const std::string_view shown = bytes.size() > limit ? bytes.substr(bytes.size() - limit) : bytes;
    return (shown.size() < bytes.size() ? "..." : "") + support::escape_bytes(shown);
}

ClientTiming ClientTiming::for_link(const Link &link) {
    ClientTiming t;
    if (link.simulated()) {
        // With the defaults this gives 10 s for an echo, 20 s for a reply, 300 s for an erase and
        // 10 s between cells. quiet and start stay as they are.
        t.echo *= 10;
        t.reply *= 10;
        t.erase *= 5;
        t.dump_gap *= 10;
    }
    return t;
}

// Only a reference to the link is kept, so the link must outlive the client.
MenuClient::MenuClient(Link &link, ClientTiming timing) : link_(link), timing_(timing) {}

void MenuClient::note(const std::string &what) {
    if (on_event) {
        on_event(what);
    }
}

// Every key the client sends passes through here, which keeps the key count in work_ complete.
void MenuClient::send(std::uint8_t key) {
    ++work_.keys;
    link_.send(key);
}

// The one place where the client reads the link, so heard counts every byte. An empty result means
// nothing came in time.
std::string MenuClient::take(Clock::time_point until) {
    std::string got = link_.receive(until);
    work_.heard += got.size();
    return got;
}

// Returns once nothing has come for `quiet`, or when `limit` is used up. Each arrival restarts the
// quiet time: with 300 ms, bytes at 0 and 200 ms end the wait at 500 ms. It does not tell the
// caller which of the two ended it.
std::string MenuClient::collect_until_quiet(Clock::duration quiet, Clock::duration limit) {
    std::string text = std::move(early_);
    // A moved-from string may hold anything, so it is emptied explicitly; otherwise old bytes
    // could be read twice.
    early_.clear();
    const auto end = link_.now() + limit;
    auto last = link_.now();
    while (link_.now() < end && link_.now() - last < quiet) {
        const std::string got = take(std::min(end, last + quiet));
        if (!got.empty()) {
            text += got;
            last = link_.now();
        }
    }
    return text;
}

// A banner is followed by the menu without a key: read on until its prompt,
// for at most one reply's time.
void MenuClient::read_on_to_menu(std::string &text, Clock::duration limit) {
    // A pause longer than `quiet` ends one collection but not this loop, so a slow start is still
    // read to its end. Each pass gets only the time left. Running out of time is no error here:
    // the caller must look for the prompt itself.
    const auto end = link_.now() + limit;
    while (!ends_with(text, text::kMenuPrompt) && link_.now() < end) {
        text += collect_until_quiet(timing_.quiet, end - link_.now());
    }
}

void MenuClient::attach() {
    // A simulator just started says its banner and menu first; a board that
    // has been running says nothing until asked.
    std::string text = collect_until_quiet(timing_.quiet, timing_.reply);
    if (link_.fresh_start()) {
        // The longer of the two limits holds: 5 s of start against 2 s of reply by default, but 20
        // s of reply on a simulated link.
        read_on_to_menu(text, std::max(timing_.start, timing_.reply));
    }
    if (ends_with(text, text::kMenuPrompt)) {
        shown_bank_ = bank_in_menu(text);
        return;
    }
    // The text heard so far goes along, because its last prompt tells resync which question is
    // open.
    resync(std::move(text));
    --resyncs_; // finding the board where a person left it is no resynchronisation
}

namespace {

// The key that finds the menu: refused at the menu and at the bank prompt,
// dropped in an address entry; only a console waiting for a data byte takes
// it, and writes 0xFF, the value of an erased byte.
constexpr char kProbeKey = '\xFF';

// "\n\rDado gravado no banco B | End AAAA | Dado HH" and "\n\rDado apagado no
// banco B | End AAAA" in `text`: the bytes the console says it changed.
void find_changes(std::string_view text, std::vector<UnaskedChange> &out) {
    for (const std::string_view lead :
         {std::string_view("\n\rDado gravado no banco "), std::string_view("\n\rDado apagado no banco ")}) {
        for (auto at = text.find(lead); at != std::string_view::npos; at = text.find(lead, at + 1)) {
            const std::string_view rest = text.substr(at + lead.size());
            // What follows the lead is the bank digit at 0, " | End " at 1 to 7 and four address
            // digits at 8 to 11. A report cut short or laid out otherwise is passed over.
            if (rest.size() < 12 || rest.substr(1, 7) != " | End ") {
                continue;
            }
            UnaskedChange c{rest[0] - '0', 0, 0xFF};
            for (char d : rest.substr(8, 4)) {
                // The console writes addresses in decimal: "0123" becomes 123, not 0x123.
                c.address = c.address * 10 + static_cast<unsigned>(d - '0');
            }
            if (lead[8] == 'g') {
                if (rest.size() < 22 || rest.substr(12, 8) != " | Dado ") {
                    continue;
                }
                c.value = static_cast<std::uint8_t>(std::stoul(std::string(rest.substr(20, 2)), nullptr, 16));
            }
            out.push_back(c);
        }
    }
}

} // namespace

std::string to_string(const UnaskedChange &c) {
    return "bank " + std::to_string(c.bank) + " address 0x" + text::hex(c.address, 4) + " (" +
           std::to_string(c.address) + ") now holds 0x" + text::hex(c.value, 2);
}

// Goes round between listening and typing until the text ends with the menu prompt, then takes the
// bank from that menu. It starts from what the caller already heard, so no key is sent if the menu
// is there. After 12 rounds it gives up with an Unexpected error.
void MenuClient::resync(std::string heard) {
    ++resyncs_;
    std::string text = std::move(heard);
    bool only_echo = false; // the probe brought its echo and nothing more
    for (int round = 0; round < 12; ++round) {
        // From the second round on, text already holds the answer to the last keys; this adds
        // whatever came late.
        text += collect_until_quiet(timing_.quiet, timing_.erase);
        if (holds_banner(text)) {
            read_on_to_menu(text, timing_.reply); // after a reset the menu follows; nothing to type
        }
        if (ends_with(text, text::kMenuPrompt)) {
            shown_bank_ = bank_in_menu(text);
            return;
        }
        std::string keys(1, kProbeKey);
        // An empty digit string still counts as an open entry. With nothing typed the keys are
        // 9999 and Enter, with 12 typed they are 99 and Enter, and with four digits Enter alone.
        if (const auto digits = digits_after_prompt(text)) {
            // Nines make the number as large as the digits already typed
            // allow: past 8191 the console drops the operation.
            keys = std::string(4 - digits->size(), '9') + "\r";
        } else if (only_echo) {
            // An address entry whose digits nobody saw: nines again, the
            // best there is without knowing them.
            keys = "9999\r";
        }
        // Old text must go, or a prompt that has already been answered would be taken for the open
        // question in the next round.
        text.clear();
        // The console gets time to answer each key before the next one. Five keys therefore take
        // at least 1.5 s at the default quiet time.
        for (char k : keys) {
            send(static_cast<std::uint8_t>(k));
            text += collect_until_quiet(timing_.quiet, timing_.erase);
        }
        // One key went out and nothing but that key came back: the console took it without leaving
        // its question, which is how an address entry behaves.
        only_echo = keys.size() == 1 && text == keys;
        // unasked_ grows over the client's whole life, so only the entries added in this round are
        // reported.
        const std::size_t before = unasked_.size();
        find_changes(text, unasked_);
        for (std::size_t i = before; i < unasked_.size(); ++i) {
            note("leaving the console's question changed a byte: " + to_string(unasked_[i]));
        }
    }
    throw ConsoleError(ConsoleError::Kind::Unexpected,
                       "cannot bring the console back to its menu; last heard: \"" + printable(text) + "\"", text);
}

// Sends one key and waits until its Exchange settles. Returns which of the step's replies came;
// every other outcome is thrown with the text heard, which run needs for its resync.
std::size_t MenuClient::run_step(const Step &step) {
    const Clock::duration reply_limit = step.kind == StepKind::Erase ? timing_.erase : timing_.reply;
    Exchange ex(step.key, step.replies, {timing_.echo, reply_limit}, link_.now());
    send(step.key);
    // These bytes came before the echo, so the exchange must get them first to see the stream in
    // order.
    if (!early_.empty()) {
        ex.feed(std::exchange(early_, {}));
    }
    while (ex.state() == Heard::Pending) {
        // Both limits count from the same moment, the sending of the key. By default the echo has
        // 1 s and the whole reply 2 s, not 2 s more after the echo.
        const auto limit = ex.sent() + (ex.echoed() ? reply_limit : timing_.echo);
        const std::string got = take(limit);
        if (!got.empty()) {
            ex.feed(got);
        }
        // take may come back empty at the limit; checking against the clock is what lets the
        // exchange leave Pending.
        ex.check(link_.now());
    }
    switch (ex.state()) {
    // Bytes past the end of the reply belong to what comes next, so they are kept for the next
    // read.
    case Heard::Done: early_ = ex.leftover(); return ex.which();
    case Heard::NoEcho:
        throw ConsoleError(ConsoleError::Kind::Timeout,
                           "no echo of key " + key_name(step.key) + " within " + seconds_text(timing_.echo) +
                               ": is the board running at 115200 8N1, with its console on this line?",
                           ex.heard());
    case Heard::NoReply:
        throw ConsoleError(ConsoleError::Kind::Timeout,
                           "the reply to key " + key_name(step.key) + " did not end within " +
                               seconds_text(reply_limit) + "; heard \"" + printable(ex.heard()) + "\"",
                           ex.heard());
    case Heard::Reset: throw ConsoleError(ConsoleError::Kind::Reset, "the board restarted", ex.heard());
    // The loop ends only when the state is no longer Pending, so what is left here is text that
    // fits no expected reply.
    default:
        throw ConsoleError(ConsoleError::Kind::Unexpected,
                           "unexpected reply to key " + key_name(step.key) + ": \"" + printable(ex.heard()) + "\"",
                           ex.heard());
    }
}

void MenuClient::select(int bank) {
    // The menu keeps its bank between operations, so a run of writes to one bank pays for the
    // selection once.
    if (shown_bank_ == bank) {
        return;
    }
    for (const Step &s : select_bank_steps(bank)) {
        run_step(s);
    }
    // Set only after the last step has passed: a selection that breaks off must not be recorded as
    // done.
    shown_bank_ = bank;
}

std::size_t MenuClient::run(const std::vector<Step> &steps, int bank) {
    // One try again after a resynchronisation: every operation here may be
    // repeated without harm.
    for (int attempt = 0;; ++attempt) {
        try {
            // Inside the try, so that a second attempt selects the bank again if the menu found by
            // resync shows another one.
            select(bank);
            std::size_t which = 0;
            for (const Step &s : steps) {
                // Only the last step's reply index is returned; the earlier steps just have to end
                // in one of their replies.
                which = run_step(s);
            }
            return which;
        } catch (const ConsoleError &e) {
            if (e.kind == ConsoleError::Kind::Reset) {
                shown_bank_ = -1;
                // The board is brought to its menu before the caller hears of the reset. The
                // operation is not repeated here, and since BoardReset is thrown from the handler,
                // this loop does not catch it.
                resync(e.heard);
                throw BoardReset("the board restarted (its banner came in place of a reply)");
            }
            const bool heard_something = !e.heard.empty();
            // Not one byte came back, so there is nothing to resynchronise with, and another try
            // would only repeat the wait.
            if (e.kind == ConsoleError::Kind::Timeout && !heard_something) {
                throw;
            }
            if (attempt >= 1) {
                throw;
            }
            note(std::string(e.what()) + "; back to the menu and again");
            shown_bank_ = -1;
            resync(e.heard);
        }
    }
}

// Reply 0 of the last step is the success; any other index gives false. The write is counted once
// per call, even if run has to repeat it.
bool MenuClient::write_byte(int bank, unsigned address, std::uint8_t value) {
    ++work_.byte_writes;
    return run(write_byte_steps(bank, address, value), bank) == 0;
}

bool MenuClient::erase_byte(int bank, unsigned address) {
    // An erased byte is counted together with the written ones.
    ++work_.byte_writes;
    return run(erase_byte_steps(bank, address), bank) == 0;
}

bool MenuClient::erase_bank(int bank) {
    ++work_.bank_erases;
    return run(erase_bank_steps(bank), bank) == 0;
}

std::vector<std::optional<std::uint8_t>> MenuClient::dump(int bank, unsigned first, unsigned last,
                                                          const std::function<void(std::size_t)> &on_cell) {
    auto steps = dump_steps(first, last);
    // The last step is taken out because its answer is the dump itself, which DumpParser reads
    // instead of run_step. dump_steps must therefore return at least one step.
    const Step start = steps.back();
    steps.pop_back();
    for (int attempt = 0;; ++attempt) {
        std::string heard;
        try {
            run(steps, bank);
            // The Enter that starts the dump: its echo, then the dump read as it comes.
            Exchange echo(start.key, {""}, {timing_.echo, timing_.echo}, link_.now());
            send(start.key);
            std::string got = std::exchange(early_, {});
            while (got.empty() && echo.check(link_.now()) == Heard::Pending) {
                got = take(echo.sent() + timing_.echo);
            }
            // An empty heard text marks the board as silent, and the handler below then throws on
            // without a second try.
            if (got.empty()) {
                throw ConsoleError(ConsoleError::Kind::Timeout,
                                   "no echo of Enter within " + seconds_text(timing_.echo) +
                                       ": is the board running at 115200 8N1?",
                                   {});
            }
            if (echo.feed(got) != Heard::Done) {
                throw ConsoleError(ConsoleError::Kind::Unexpected,
                                   "unexpected reply to Enter: \"" + printable(got) + "\"", got);
            }
            DumpParser parser(bank, first, last);
            std::size_t seen = 0;
            auto last_progress = link_.now();
            // Bytes that came in the same read as the echo are already the start of the dump.
            parser.feed(echo.leftover());
            while (parser.state() == Heard::Pending) {
                // The deadline moves only with new cells, so text that adds none cannot stretch
                // the wait. For 256 bytes the limit is the reply time at 0 and at 256 cells, and
                // dump_gap in between. One read may bring several cells, so the count given to
                // on_cell can jump.
                if (parser.cells_seen() != seen) {
                    seen = parser.cells_seen();
                    last_progress = link_.now();
                    if (on_cell) {
                        on_cell(seen);
                    }
                }
                // The header, the ending menu and each cell: none takes long.
                const auto limit =
                    last_progress + (seen == 0 || seen == last - first + 1 ? timing_.reply : timing_.dump_gap);
                if (link_.now() > limit) {
                    throw ConsoleError(ConsoleError::Kind::Timeout,
                                       "the dump stopped after " + std::to_string(seen) + " of " +
                                           std::to_string(last - first + 1) + " bytes; heard \"" +
                                           printable(parser.heard()) + "\"",
                                       parser.heard());
                }
                const std::string more = take(limit);
                if (!more.empty()) {
                    parser.feed(more);
                }
            }
            heard = parser.heard();
            if (parser.state() == Heard::Done) {
                // The read that completes the dump also ends the loop, so its cells are reported
                // here.
                if (on_cell && parser.cells_seen() != seen) {
                    on_cell(parser.cells_seen());
                }
                for (const auto &c : parser.cells()) {
                    // A cell without a value is counted as unread and stays in the result as
                    // nullopt.
                    ++(c ? work_.dumped : work_.unread);
                }
                return parser.cells();
            }
            throw ConsoleError(parser.state() == Heard::Reset ? ConsoleError::Kind::Reset
                                                              : ConsoleError::Kind::Unexpected,
                               "unexpected text in the dump after " + std::to_string(parser.cells_seen()) +
                                   " bytes: \"" + printable(parser.unexpected_text()) + "\"",
                               heard);
        } catch (const ConsoleError &e) {
            // A BoardReset comes from run, which has already resynchronised. It is also of kind
            // Reset, so without this test the next branch would do that work twice.
            if (dynamic_cast<const BoardReset *>(&e)) {
                throw;
            }
            if (e.kind == ConsoleError::Kind::Reset) {
                shown_bank_ = -1;
                resync(e.heard);
                throw BoardReset("the board restarted during a dump");
            }
            if ((e.kind == ConsoleError::Kind::Timeout && e.heard.empty()) || attempt >= 1) {
                throw;
            }
            // The next attempt starts a new parser at the first address, so on_cell counts from
            // the beginning again.
            note(std::string(e.what()) + "; back to the menu and again");
            shown_bank_ = -1;
            resync(e.heard);
        }
    }
}

} // namespace tolvenor::eeprom
