/*
 * Carries out whole jobs on one EEPROM bank through the session's menu client: reading a range,
 * bringing it to given contents and testing the bank. Contents travel as one optional byte per
 * address, index i standing for address first + i of the range. write_cells prices the work with
 * plan_write, types what differs and returns what happened without reading back; that is left to
 * its caller, with read_cells and compare. test_bank strings these together for each pattern and
 * takes what it read back as the starting point of the next. The interrupt flag is polled here
 * between steps, not within them.
 */
#include "jobs.h"

#include <chrono>

#include "console_text.h"

namespace tolvenor::eeprom {

namespace {

// A dump this long costs a few seconds of board time: Ctrl-C waits for no more,
// and the dump's own prompts and menu add under 1 %.
constexpr unsigned kDumpChunk = 512;
// A board that keeps restarting is not worth writing to.
constexpr std::size_t kResetLimit = 3;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void check_interrupt() {
    if (g_interrupted.load()) {
        throw Interrupted();
    }
}

// Prices a byte the way write_cells types it: 0xFF as a byte erase, another value as a write. The
// two must stay in step, or plan_write weighs work that is not what gets done.
double byte_cost(int bank, unsigned address, std::uint8_t value, const BoardModel &m) {
    return value == 0xFF ? predict(erase_byte_steps(bank, address), m)
                         : predict(write_byte_steps(bank, address, value), m);
}

} // namespace

void Session::event(const std::string &what) {
    events.push_back(what);
    progress.message("tolvenor-eeprom: " + what);
}

Cells read_cells(Session &s, int bank, const Range &r, const std::string &label) {
    Cells out;
    out.reserve(r.size());
    s.progress.start(label, r.size());
    // Both ends are inclusive, hence the - 1: a range of 100 to 700 is read as 100 to 611 and 612
    // to 700, the last dump cut short by the min.
    for (unsigned first = r.first; first <= r.last; first += kDumpChunk) {
        check_interrupt();
        const unsigned last = std::min(r.last, first + kDumpChunk - 1);
        const std::size_t before = out.size();
        // `n` counts within one dump; adding what the earlier dumps brought keeps progress running
        // over the whole range.
        const Cells part = s.client.dump(bank, first, last, [&](std::size_t n) { s.progress.update(before + n); });
        out.insert(out.end(), part.begin(), part.end());
    }
    s.progress.finish();
    return out;
}

// A cell that should hold a value but could not be read is a mismatch, as nullopt differs from any
// value. One with nothing expected is skipped, whatever was read. Both vectors need an entry for
// each address of `r`.
std::vector<Mismatch> compare(const Range &r, const Cells &expected, const Cells &read) {
    std::vector<Mismatch> out;
    for (unsigned i = 0; i < r.size(); ++i) {
        if (!expected[i]) {
            continue;
        }
        if (read[i] != expected[i]) {
            out.push_back({r.first + i, expected[i], read[i]});
        }
    }
    return out;
}

nlohmann::json to_json(const std::vector<Mismatch> &m) {
    auto a = nlohmann::json::array();
    for (const auto &x : m) {
        nlohmann::json j{{"address", x.address}};
        j["expected"] = x.expected ? nlohmann::json(*x.expected) : nlohmann::json(nullptr);
        j["read"] = x.read ? nlohmann::json(*x.read) : nlohmann::json(nullptr);
        a.push_back(j);
    }
    return a;
}

// Adds up both routes in one pass. By bytes, only cells that differ cost anything, an unreadable
// one included; after an erase, each target byte other than 0xFF does, even where the chip holds
// it now. If a full chip is to be 0xFF in all but ten cells, the erase route costs one bank erase
// and ten writes.
WritePlan plan_write(int bank, const Range &r, const Cells &current, const Cells &target, const BoardModel &m) {
    WritePlan p;
    double after_erase = predict(erase_bank_steps(bank), m);
    // A bank erase does not stop at the edges of `r`, so it is open only to a job over the full
    // chip; otherwise by_erase stays unset and use_erase() is false.
    bool whole = r.first == 0 && r.size() == kChipSize;
    for (unsigned i = 0; i < r.size(); ++i) {
        if (!target[i]) {
            whole = false; // a bank erase would lose what the file leaves alone
            continue;
        }
        const unsigned a = r.first + i;
        if (current[i] != target[i]) {
            p.by_bytes += byte_cost(bank, a, *target[i], m);
        }
        if (*target[i] != 0xFF) {
            after_erase += byte_cost(bank, a, *target[i], m);
        }
    }
    if (whole) {
        p.by_erase = after_erase;
    }
    return p;
}

// A write the console reports as failed is noted and the next byte follows; nothing is retried
// here. `current` must be true to the chip, since a cell it shows equal to the target is not
// typed.
WriteOutcome write_cells(Session &s, int bank, const Range &r, const Cells &current, const Cells &target,
                         const std::string &label, bool allow_erase) {
    WriteOutcome o;
    const WritePlan plan = plan_write(bank, r, current, target, s.model);
    Cells now = current;
    if (allow_erase && plan.use_erase()) {
        s.progress.message("tolvenor-eeprom: bank erase first (shorter than " + std::to_string(r.size()) +
                           " byte writes)");
        if (!s.client.erase_bank(bank)) {
            // A bank erase has no address of its own, so its failure is filed under the first of
            // the range.
            o.failed.push_back(r.first);
            s.event("the console reported a failed bank erase of bank " + std::to_string(bank));
        }
        o.bank_erased = true;
        // From here on the cells count as 0xFF, so the loop below types only target bytes of
        // another value and counts the others as unchanged.
        for (auto &c : now) {
            c = 0xFF;
        }
    }
    std::size_t todo = 0;
    for (unsigned i = 0; i < r.size(); ++i) {
        if (target[i] && now[i] != target[i]) {
            ++todo;
        }
    }
    s.progress.start(label, todo);
    std::size_t done = 0;
    for (unsigned i = 0; i < r.size(); ++i) {
        if (!target[i]) {
            continue;
        }
        if (now[i] == target[i]) {
            ++o.unchanged;
            continue;
        }
        // Leaves the loop instead of throwing, so that the caller still gets the writes and
        // failures so far.
        if (g_interrupted.load()) {
            o.interrupted = true;
            break;
        }
        const unsigned a = r.first + i;
        const std::uint8_t v = *target[i];
        // Entered before the byte is typed, so one during which the board restarts is in the list
        // as well.
        o.writes.emplace_back(a, v);
        ++o.written;
        try {
            const bool ok = v == 0xFF ? s.client.erase_byte(bank, a) : s.client.write_byte(bank, a, v);
            if (!ok) {
                o.failed.push_back(a);
            }
        } catch (const BoardReset &e) {
            // The board is at its menu again; the bytes after this one are
            // still written, so the read-back names what the restart spoilt.
            o.resets.push_back(a);
            s.event(std::string(e.what()) + " while writing 0x" + text::hex(a, 4) + " of bank " + std::to_string(bank));
            // Two restarts are tolerated; the third passes the exception on, and the caller then
            // gets no outcome.
            if (o.resets.size() >= kResetLimit) {
                throw;
            }
        }
        s.progress.update(++done);
    }
    s.progress.finish();
    return o;
}

bool bank_present(Session &s, int bank) { return s.client.dump(bank, 0, 0).front().has_value(); }

// Adds up the steps test_bank takes. An erase and two other patterns come to one bank erase, two
// full writes and three dumps on top of the presence check; `keep` adds another write and two
// dumps.
double predict_test(int bank, const TestOptions &o, const BoardModel &m) {
    const double dump = predict(dump_steps(o.range.first, o.range.last), m, bank, o.range.first, o.range.last);
    double write_all = 0;
    for (unsigned a = o.range.first; a <= o.range.last; ++a) {
        // 0x00 stands in the price for whatever a pattern writes, and no byte is taken as
        // unchanged, though write_cells skips those that already match.
        write_all += byte_cost(bank, a, 0x00, m);
    }
    double t = predict(select_bank_steps(bank), m) + predict(dump_steps(0, 0), m, bank, 0, 0);
    for (Pattern p : o.patterns) {
        if (p == Pattern::Erase) {
            t += predict(erase_bank_steps(bank), m) + dump;
        } else {
            t += write_all + dump;
        }
    }
    if (o.keep) {
        t += dump + write_all + dump;
    }
    return t;
}

// Each pattern gets its own entry in "phases". A board restart within a pattern is recorded as a
// failure and the test goes on, while an interrupt seen there returns at once with what has been
// gathered.
nlohmann::json test_bank(Session &s, int bank, const TestOptions &o) {
    const auto t0 = Clock::now();
    const Range &r = o.range;
    nlohmann::json result{{"bank", bank}, {"range", {{"first", r.first}, {"last", r.last}}}, {"seed", o.seed}};
    const std::string b = "bank " + std::to_string(bank);
    if (!bank_present(s, bank)) {
        result["verdict"] = "ABSENT";
        result["seconds"] = since(t0);
        return result;
    }
    bool failed = false;
    Cells saved;
    if (o.keep) {
        saved = read_cells(s, bank, r, b + " save");
        // Unreadable cells have no value to put back: the restore leaves them alone and its check
        // ignores them, so their number is reported here.
        result["saved_unreadable"] = 0;
        for (const auto &c : saved) {
            if (!c) {
                result["saved_unreadable"] = result["saved_unreadable"].get<int>() + 1;
            }
        }
    }
    // Without a saved copy nothing is known of the cells, so a first pattern typed byte by byte
    // skips none of them.
    Cells last_read = saved.empty() ? Cells(r.size()) : saved;
    auto phases = nlohmann::json::array();
    for (Pattern p : o.patterns) {
        if (g_interrupted.load()) {
            result["phases"] = phases;
            result["verdict"] = "INTERRUPTED";
            result["seconds"] = since(t0);
            return result;
        }
        const auto tp = Clock::now();
        nlohmann::json ph{{"pattern", pattern_name(p)}};
        Cells expected(r.size());
        // `before` and `writes` are kept for find_wraparound: the contents ahead of the writes,
        // and the writes in the order typed. A bank erase turns the former to 0xFF.
        Cells before = last_read;
        std::vector<std::pair<unsigned, std::uint8_t>> writes;
        auto failures = nlohmann::json::array();
        const std::size_t resyncs0 = s.client.resyncs();
        try {
            if (p == Pattern::Erase) {
                for (auto &c : expected) {
                    c = 0xFF;
                }
                if (!s.client.erase_bank(bank)) {
                    failures.push_back({{"operation", "bank erase"}});
                }
                for (auto &c : before) {
                    c = 0xFF;
                }
            } else {
                const auto bytes = pattern_bytes(p, r, o.seed);
                for (unsigned i = 0; i < r.size(); ++i) {
                    expected[i] = bytes[i];
                }
                // `last_read` is what the chip returned, not what was asked of it, so a cell that
                // failed the last pattern is typed again unless it happens to read as the new
                // value. The false rules out erasing first, which leaves the bank erase to its own
                // pattern.
                const WriteOutcome w =
                    write_cells(s, bank, r, last_read, expected, b + " " + std::string(pattern_name(p)), false);
                if (w.interrupted) {
                    // Turned back into an exception so that the handler below closes the phase.
                    throw Interrupted();
                }
                writes = w.writes;
                for (unsigned a : w.failed) {
                    failures.push_back(
                        {{"operation", expected[a - r.first] == 0xFF ? "byte erase" : "byte write"}, {"address", a}});
                }
                for (unsigned a : w.resets) {
                    failures.push_back({{"operation", "board reset"}, {"address", a}});
                }
            }
        } catch (const BoardReset &e) {
            failures.push_back({{"operation", "board reset"}, {"detail", e.what()}});
            s.event(b + ": " + e.what() + " while writing pattern " + std::string(pattern_name(p)));
            // A restart during a bank erase, or the third one within a pattern, ends up here. What
            // the cells held is no longer known, but the read-back still follows and is judged
            // against the full pattern.
            before = Cells(r.size());
        } catch (const Interrupted &) {
            ph["interrupted"] = true;
            ph["seconds"] = since(tp);
            phases.push_back(ph);
            result["phases"] = phases;
            result["verdict"] = "INTERRUPTED";
            result["seconds"] = since(t0);
            return result;
        }
        Cells after;
        try {
            after = read_cells(s, bank, r, b + " check " + std::string(pattern_name(p)));
        } catch (const Interrupted &) {
            ph["interrupted"] = true;
            phases.push_back(ph);
            result["phases"] = phases;
            result["verdict"] = "INTERRUPTED";
            result["seconds"] = since(t0);
            return result;
        } catch (const BoardReset &e) {
            failures.push_back({{"operation", "board reset"}, {"detail", e.what()}});
            s.event(b + ": " + e.what() + " while reading back pattern " + std::string(pattern_name(p)));
            // With nothing read, compare finds a mismatch at every address, and all of them are
            // listed as unreadable.
            after = Cells(r.size());
        }
        const auto bad = compare(r, expected, after);
        auto cells = nlohmann::json::array();
        auto unreadable = nlohmann::json::array();
        for (const auto &m : bad) {
            if (m.read) {
                cells.push_back({{"address", m.address}, {"expected", *m.expected}, {"read", *m.read}});
            } else {
                unreadable.push_back(m.address);
            }
        }
        ph["bad_cells"] = cells;
        ph["unreadable"] = unreadable;
        ph["console_failures"] = failures;
        ph["resyncs"] = s.client.resyncs() - resyncs0;
        // Only worth asking once cells differ. A size of 2048, for instance, would mean that
        // address 3000 reached the cell at 952.
        if (!bad.empty()) {
            if (const auto size = find_wraparound(r, before, writes, after)) {
                ph["wraparound"] = {{"chip_bytes", *size},
                                    {"detail", "address A reads and writes the cell at A mod " + std::to_string(*size) +
                                                   ": the chip holds " + std::to_string(*size) + " bytes"}};
            }
        }
        ph["seconds"] = since(tp);
        // A failure told by the console counts even where the cells read back right.
        if (!bad.empty() || !failures.empty()) {
            failed = true;
        }
        phases.push_back(ph);
        last_read = after;
    }
    result["phases"] = phases;
    if (o.keep) {
        const auto tk = Clock::now();
        // Erasing is allowed here, but plan_write offers it only when the range is the full chip
        // and every saved cell could be read.
        const WriteOutcome w = write_cells(s, bank, r, last_read, saved, b + " restore", true);
        if (w.interrupted) {
            s.event(b + ": interrupted while restoring the saved contents: the chip does not hold them");
            result["restore"] = {{"interrupted", true}, {"written", w.written}};
            result["verdict"] = "INTERRUPTED";
            result["seconds"] = since(t0);
            return result;
        }
        const Cells back = read_cells(s, bank, r, b + " check restore");
        const auto bad = compare(r, saved, back);
        result["restore"] = {{"written", w.written},
                             {"bank_erased", w.bank_erased},
                             {"console_failures", w.failed},
                             {"mismatches", to_json(bad)},
                             {"seconds", since(tk)}};
        if (!bad.empty() || !w.failed.empty()) {
            failed = true;
        }
    }
    result["verdict"] = failed ? "FAIL" : "PASS";
    result["seconds"] = since(t0);
    return result;
}

} // namespace tolvenor::eeprom
