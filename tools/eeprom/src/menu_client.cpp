/*
 * Drives the console over a Link one key at a time and gets back to the menu when an answer goes
 * wrong. An operation is a list of steps: run selects the bank, then hands each step to run_step,
 * which sends the key and waits for its echo and reply. Failures travel as ConsoleError to run or
 * dump, which resynchronise and try once more. Two fields tie the calls together: early_ keeps
 * bytes received past a finished reply, to be consumed before newer ones, and shown_bank_ saves
 * selecting a bank again. attach comes first, since the operations assume the menu is showing.
 */
#include "menu_client.h"

#include <cstdio>
#include <utility>

#include "console_text.h"
#include "dump_parser.h"

namespace tolvenor::eeprom {

std::atomic<bool> g_interrupted{false};

namespace {

bool ends_with(std::string_view s, std::string_view end) {
    // The size test must come first: with a shorter s the subtraction would wrap and substr would
    // throw.
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

std::string key_name(std::uint8_t k) {
    char buf[24];
    if (k >= 0x20 && k < 0x7F) {
        std::snprintf(buf, sizeof buf, "'%c'", k);
    } else {
        std::snprintf(buf, sizeof buf, "0x%02X", k);
    }
    return buf;
}

std::string seconds_text(Clock::duration d) {
    char buf[32];
    // %g drops trailing zeros, so one second reads "1 s" and 300 ms reads "0.3 s".
    std::snprintf(buf, sizeof buf, "%g s", std::chrono::duration<double>(d).count());
    return buf;
}

// The bank the menu shows after "selec.->": a digit, or none (no bank selected).
int bank_in_menu(std::string_view text) {
    // The last match counts, because the text may hold several menus. The digit sits 8 characters
    // on, the length of the marker: "selec.->3" gives 3, and text cut off right after the marker
    // gives -1, unknown.
    const auto at = text.rfind("selec.->");
    if (at == std::string_view::npos || at + 8 >= text.size()) {
        return -1;
    }
    const char c = text[at + 8];
    return (c >= '0' && c <= '7') ? c - '0' : kNoBank;
}

// How many address digits the console holds: those echoed after the last
// address prompt (anything else typed there is dropped), at most four.
std::optional<std::string> digits_after_prompt(std::string_view text) {
    // The prompt that starts latest in the text wins, whichever of the three it is; len remembers
    // its length so that reading starts just behind it.
    std::size_t best = std::string_view::npos;
    std::size_t len = 0;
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
    // An empty result differs from none: the prompt is open but no digit has been typed yet.
    std::string digits;
    for (char c : text.substr(best + len)) {
        if (c == '\r' || c == '\n') {
            return std::nullopt; // the entry ended: something followed it
        }
        if (c >= '0' && c <= '9' && digits.size() < 4) {
            digits += c;
        }
    }
    return digits;
}

} // namespace

// Keeps the tail when the text is too long, since the latest bytes show where the console stopped.
// The limit counts input bytes, so escapes can make the result longer than that.
std::string printable(std::string_view bytes, std::size_t limit) {
    std::string out;
    const std::string_view shown = bytes.size() > limit ? bytes.substr(bytes.size() - limit) : bytes;
    if (shown.size() < bytes.size()) {
        out += "...";
    }
    // Unsigned on purpose: as a signed char, a byte such as 0xFF would be negative, pass the test
    // for control characters and be escaped instead of copied.
    for (unsigned char c : shown) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

ClientTiming ClientTiming::for_link(const Link &link) {
    ClientTiming t;
    // Only the deadlines grow, for example echo from 1 s to 10 s and erase from 60 s to 300 s. The
    // quiet time stays as it is.
    if (link.simulated()) {
        t.echo *= 10;
        t.reply *= 10;
        t.erase *= 5;
        t.dump_gap *= 10;
    }
    return t;
}

MenuClient::MenuClient(Link &link, ClientTiming timing) : link_(link), timing_(timing) {}

void MenuClient::note(const std::string &what) {
    // Calling an empty std::function throws, so the callback has to be tested first.
    if (on_event) {
        on_event(what);
    }
}

void MenuClient::send(std::uint8_t key) { link_.send(key); }

// Returns the bytes left in early_ plus what arrives until the line has been silent for `quiet`,
// or until `limit` has passed in total. Each arrival restarts the silence but not the limit, so a
// board that keeps talking cannot hold the caller forever.
std::string MenuClient::collect_until_quiet(Clock::duration quiet, Clock::duration limit) {
    std::string text = std::move(early_);
    early_.clear();
    const auto end = Clock::now() + limit;
    auto last = Clock::now();
    while (Clock::now() < end && Clock::now() - last < quiet) {
        // Waits for whichever ends first, the silence or the whole limit.
        const std::string got = link_.receive(std::min(end, last + quiet));
        if (!got.empty()) {
            text += got;
            last = Clock::now();
        }
    }
    return text;
}

// A banner is followed by the menu without a key: read on until its prompt,
// for at most one reply's time.
void MenuClient::read_on_to_menu(std::string &text) {
    const auto end = Clock::now() + timing_.reply;
    // One silence is not enough to stop on, as the menu may follow the banner after a pause.
    // Running out of time is no error here; callers test the ending themselves.
    while (!ends_with(text, text::kMenuPrompt) && Clock::now() < end) {
        text += collect_until_quiet(timing_.quiet, end - Clock::now());
    }
}

void MenuClient::attach() {
    // A simulator just started says its banner and menu first; a board that
    // has been running says nothing until asked.
    std::string text = collect_until_quiet(timing_.quiet, timing_.reply);
    if (link_.fresh_start()) {
        read_on_to_menu(text);
    }
    if (ends_with(text, text::kMenuPrompt)) {
        shown_bank_ = bank_in_menu(text);
        return;
    }
    // The text already heard goes along, because it may hold the very prompt that tells which keys
    // lead out.
    resync(std::move(text));
    --resyncs_; // finding the board where a person left it is no resynchronisation
}

// Each round listens, judges from the end of the text what the console is asking, and types an
// answer to that question. The replies to those keys open the next round. On success shown_bank_
// is read from the menu itself.
void MenuClient::resync(std::string heard) {
    ++resyncs_;
    std::string text = std::move(heard);
    for (int round = 0; round < 10; ++round) {
        text += collect_until_quiet(timing_.quiet, timing_.erase);
        if (holds_banner(text)) {
            read_on_to_menu(text); // after a reset the menu follows; nothing to type
        }
        if (ends_with(text, text::kMenuPrompt)) {
            shown_bank_ = bank_in_menu(text);
            return;
        }
        std::string keys;
        if (ends_with(text, text::kBankPrompt)) {
            // The bank already shown is chosen again where it is known; -1 and kNoBank both fall
            // back to bank 0. A later select puts the wanted bank in place.
            keys =
                std::string(1, static_cast<char>('0' + (shown_bank_ >= 0 && shown_bank_ < kNoBank ? shown_bank_ : 0)));
        } else if (ends_with(text, text::kDataPrompt)) {
            // Whatever comes next is written; the confirmation names where.
            keys = "\xFF";
            note("the console was waiting for a data byte: wrote 0xFF to leave it (" + printable(text, 60) + ")");
        } else if (const auto digits = digits_after_prompt(text)) {
            // Nines make the number too large, so the console drops the
            // operation, unless the digits already there make it a valid one.
            std::string filled = *digits + std::string(4 - digits->size(), '9');
            keys = (std::stoul(filled) > kChipSize - 1) ? std::string(4 - digits->size(), '9') + "\r" : "\r";
        } else {
            // Nothing to go by: a key that every question but the data prompt refuses or drops.
            keys = text.empty() ? "x" : "9999\r";
        }
        // Without this the old prompt would still be in the text and could be answered a second
        // time.
        text.clear();
        for (char k : keys) {
            send(static_cast<std::uint8_t>(k));
            // The next key waits for silence, so the echo and any reply to this one are collected
            // first.
            text += collect_until_quiet(timing_.quiet, timing_.erase);
        }
    }
    // After ten rounds the text holds just what the last keys brought.
    throw ConsoleError(ConsoleError::Kind::Unexpected,
                       "cannot bring the console back to its menu; last heard: \"" + printable(text) + "\"", text);
}

// Sends one key and feeds Exchange until it reaches a verdict. Returns which of the step's replies
// came; every other outcome becomes a ConsoleError carrying the text heard, which the recovery
// needs.
std::size_t MenuClient::run_step(const Step &step) {
    const Clock::duration reply_limit = step.kind == StepKind::Erase ? timing_.erase : timing_.reply;
    Exchange ex(step.key, step.replies, {timing_.echo, reply_limit}, Clock::now());
    send(step.key);
    // Bytes held over came before anything still on the line, so they are fed first; exchange
    // leaves early_ empty for this step's own leftover.
    if (!early_.empty()) {
        ex.feed(std::exchange(early_, {}));
    }
    while (ex.state() == Heard::Pending) {
        // Both limits count from the sending of the key, not from the echo: with a 2 s reply
        // limit, an echo after 0.4 s leaves 1.6 s for the reply.
        const auto limit = ex.sent() + (ex.echoed() ? reply_limit : timing_.echo);
        const std::string got = link_.receive(limit);
        if (!got.empty()) {
            ex.feed(got);
        }
        // Silence feeds nothing, so it takes this look at the clock to end the loop on a mute
        // line.
        ex.check(Clock::now());
    }
    switch (ex.state()) {
    // Text past the reply belongs to whatever comes next; dropping it would lose part of a later
    // answer.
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
    default:
        throw ConsoleError(ConsoleError::Kind::Unexpected,
                           "unexpected reply to key " + key_name(step.key) + ": \"" + printable(ex.heard()) + "\"",
                           ex.heard());
    }
}

void MenuClient::select(int bank) {
    if (shown_bank_ == bank) {
        return;
    }
    for (const Step &s : select_bank_steps(bank)) {
        run_step(s);
    }
    // Set only once all steps have succeeded; a step that throws must not leave the new bank
    // recorded.
    shown_bank_ = bank;
}

std::size_t MenuClient::run(const std::vector<Step> &steps, int bank) {
    // One try again after a resynchronisation: every operation here may be
    // repeated without harm.
    for (int attempt = 0;; ++attempt) {
        try {
            select(bank);
            std::size_t which = 0;
            for (const Step &s : steps) {
                which = run_step(s);
            }
            return which;
        } catch (const ConsoleError &e) {
            // A reset is not retried here, as the caller has to know of it. The resynchronisation
            // runs before the throw, so BoardReset leaves with the board at its menu; if it fails,
            // its own ConsoleError goes out instead.
            if (e.kind == ConsoleError::Kind::Reset) {
                shown_bank_ = -1;
                resync(e.heard);
                throw BoardReset("the board restarted (its banner came in place of a reply)");
            }
            // A timeout with no byte at all points to a dead line, where ten rounds of typing
            // would only add delay, so it goes straight to the caller.
            const bool heard_something = !e.heard.empty();
            if (e.kind == ConsoleError::Kind::Timeout && !heard_something) {
                throw;
            }
            if (attempt >= 1) {
                throw;
            }
            note(std::string(e.what()) + "; back to the menu and again");
            // Forget the bank before resyncing: the failed steps may have changed it, and the
            // value must stay unknown if the resynchronisation throws.
            shown_bank_ = -1;
            resync(e.heard);
        }
    }
}

bool MenuClient::write_byte(int bank, unsigned address, std::uint8_t value) {
    // run gives the index of the last step's reply; index 0 is taken as success, so the step lists
    // must put the good reply first.
    return run(write_byte_steps(bank, address, value), bank) == 0;
}

bool MenuClient::erase_byte(int bank, unsigned address) { return run(erase_byte_steps(bank, address), bank) == 0; }

bool MenuClient::erase_bank(int bank) { return run(erase_bank_steps(bank), bank) == 0; }

std::vector<std::optional<std::uint8_t>> MenuClient::dump(int bank, unsigned first, unsigned last,
                                                          const std::function<void(std::size_t)> &on_cell) {
    auto steps = dump_steps(first, last);
    // The last step is taken off because its reply is the dump itself, which has to be parsed as
    // it streams in. The list must not be empty here.
    const Step start = steps.back();
    steps.pop_back();
    for (int attempt = 0;; ++attempt) {
        std::string heard;
        try {
            // run makes its own second try, so the steps before Enter can be sent up to four times
            // over both attempts of this loop.
            run(steps, bank);
            // The Enter that starts the dump: its echo, then the dump read as it comes.
            Exchange echo(start.key, {""}, {timing_.echo, timing_.echo}, Clock::now());
            send(start.key);
            std::string got = std::exchange(early_, {});
            // Ends with the first bytes to arrive or when the echo time is over.
            while (got.empty() && echo.check(Clock::now()) == Heard::Pending) {
                got = link_.receive(echo.sent() + timing_.echo);
            }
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
            // Starts again at zero on a second attempt, so on_cell can see its count fall back.
            std::size_t seen = 0;
            auto last_progress = Clock::now();
            // The chunk that brought the echo may already hold the start of the dump.
            parser.feed(echo.leftover());
            while (parser.state() == Heard::Pending) {
                // Only new cells push the deadline on; other text does not. A chunk that completes
                // five cells raises the count by five in a single call.
                if (parser.cells_seen() != seen) {
                    seen = parser.cells_seen();
                    last_progress = Clock::now();
                    if (on_cell) {
                        on_cell(seen);
                    }
                }
                // The header, the ending menu and each cell: none takes long.
                const auto limit =
                    last_progress + (seen == 0 || seen == last - first + 1 ? timing_.reply : timing_.dump_gap);
                if (Clock::now() > limit) {
                    throw ConsoleError(ConsoleError::Kind::Timeout,
                                       "the dump stopped after " + std::to_string(seen) + " of " +
                                           std::to_string(last - first + 1) + " bytes; heard \"" +
                                           printable(parser.heard()) + "\"",
                                       parser.heard());
                }
                const std::string more = link_.receive(limit);
                if (!more.empty()) {
                    parser.feed(more);
                }
            }
            heard = parser.heard();
            if (parser.state() == Heard::Done) {
                // Cells in the final chunk end the loop before it can report them, so the last
                // count is passed on here.
                if (on_cell && parser.cells_seen() != seen) {
                    on_cell(parser.cells_seen());
                }
                return parser.cells();
            }
            // Thrown into the handler just below, so that bad text and resets share its recovery.
            throw ConsoleError(parser.state() == Heard::Reset ? ConsoleError::Kind::Reset
                                                              : ConsoleError::Kind::Unexpected,
                               "unexpected text in the dump after " + std::to_string(parser.cells_seen()) +
                                   " bytes: \"" + printable(parser.unexpected_text()) + "\"",
                               heard);
        } catch (const ConsoleError &e) {
            // This one comes from run, which has already resynchronised. It also has kind Reset,
            // so it must be caught before the next test or the board would be resynchronised
            // twice.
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
            note(std::string(e.what()) + "; back to the menu and again");
            shown_bank_ = -1;
            resync(e.heard);
        }
    }
}

} // namespace tolvenor::eeprom
