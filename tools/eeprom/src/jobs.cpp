/*
 * Runs the long operations on a bank over a Session: reading a range, writing one, and the full
 * chip test with its JSON report. test_bank checks that a chip answers, saves the contents if
 * asked, probes the addressing, runs each pattern through run_phase and finally puts the contents
 * back. Reads go through read_cells in chunks and most writes through write_cells, which skips
 * cells already right and may erase the bank first. The last known contents travel from step to
 * step in last_read, where nullopt means unknown and therefore never equal to a wanted value.
 * Ctrl-C is noticed between chunks and between bytes, and surfaces as an Interrupted exception or
 * an interrupted flag.
 */
#include "jobs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "console_text.h"
#include "image_file.h"
#include "output_file.h"

namespace tolvenor::eeprom {

namespace {

// A dump this long costs a few seconds of board time: Ctrl-C waits for no more,
// and the dump's own prompts and menu add under 1 %.
constexpr unsigned kDumpChunk = 512;
// A board that keeps restarting is not worth writing to.
constexpr std::size_t kResetLimit = 3;

bool whole_chip(const Range &r, unsigned chip_size) { return r.first == 0 && r.size() == chip_size; }

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void check_interrupt(const Session &s) {
    if (s.cancelled()) {
        throw Interrupted();
    }
}

// 0xFF is priced as a byte erase because write_cells sends it as one; the two must choose alike or
// the plan compares the wrong costs.
double byte_cost(int bank, unsigned address, std::uint8_t value, const BoardModel &m) {
    return value == 0xFF ? predict(erase_byte_steps(bank, address), m)
                         : predict(write_byte_steps(bank, address, value), m);
}

} // namespace

// Keeps the text in events as well as showing it, so it outlasts the progress display.
void Session::event(const std::string &what) {
    events.push_back(what);
    progress.message("tolvenor-eeprom: " + what);
}

// Returns one entry per address of the range, in order. Ctrl-C between chunks throws Interrupted
// and a board restart passes through as BoardReset; either way the caller gets no partial result.
Cells read_cells(Session &s, int bank, const Range &r, const std::string &label) {
    Cells out;
    out.reserve(r.size());
    s.progress.start(label, r.size());
    for (unsigned first = r.first; first <= r.last; first += kDumpChunk) {
        check_interrupt(s);
        // The last chunk is cut to the range: 0 to 1299 is read as 0-511, 512-1023 and 1024-1299.
        const unsigned last = std::min(r.last, first + kDumpChunk - 1);
        const std::size_t before = out.size();
        const Cells part = s.client.dump(bank, first, last, [&](std::size_t n) { s.progress.update(before + n); });
        out.insert(out.end(), part.begin(), part.end());
    }
    s.progress.finish();
    return out;
}

// Both vectors are indexed from r.first and must hold r.size() entries. A cell with no expectation
// is passed over, but one that was expected and could not be read counts as a mismatch, with an
// empty read.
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

// An unreadable cell is written as null, which keeps it apart from a cell that reads 0.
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

// Prices two ways to reach target: by_bytes touches only the cells that differ, by_erase is one
// bank erase plus a write for each target that is not 0xFF. For a full bank of 0x00 that must
// become 0xFF, the first costs a byte erase per cell and the second a single bank erase.
WritePlan plan_write(int bank, const Range &r, const Cells &current, const Cells &target, const BoardModel &m) {
    WritePlan p;
    double after_erase = predict(erase_bank_steps(bank), m);
    bool whole = r.first == 0 && r.size() == kChipSize;
    for (unsigned i = 0; i < r.size(); ++i) {
        if (!target[i]) {
            whole = false; // a bank erase would lose what the file leaves alone
            continue;
        }
        const unsigned a = r.first + i;
        // An unknown current cell differs from every known target, so its write is counted.
        if (current[i] != target[i]) {
            p.by_bytes += byte_cost(bank, a, *target[i], m);
        }
        if (*target[i] != 0xFF) {
            after_erase += byte_cost(bank, a, *target[i], m);
        }
    }
    // by_erase is set only when the range is the whole bank and every target is known; otherwise
    // an erase would destroy cells nobody can put back.
    if (whole) {
        p.by_erase = after_erase;
    }
    return p;
}

// Writes the cells of target that differ from current, in address order, and records what happened
// to each. Failed bytes and the first board restarts are noted and the loop goes on; a long run of
// failures or repeated restarts ends it by exception, and the outcome gathered so far is then
// lost.
WriteOutcome write_cells(Session &s, int bank, const Range &r, const Cells &current, const Cells &target,
                         const std::string &label, bool allow_erase) {
    WriteOutcome o;
    const WritePlan plan = plan_write(bank, r, current, target, s.model);
    Cells now = current;
    if (allow_erase && plan.use_erase()) {
        s.progress.message("tolvenor-eeprom: bank erase first (shorter than " + std::to_string(r.size()) +
                           " byte writes)");
        if (!s.client.erase_bank(bank)) {
            o.failed.push_back(r.first);
            s.event("the console reported a failed bank erase of bank " + std::to_string(bank));
        }
        o.bank_erased = true;
        // From here the bank is taken as all 0xFF, so targets of 0xFF need no write and count as
        // unchanged.
        for (auto &c : now) {
            c = 0xFF;
        }
    }
    std::size_t todo = 0;
    // Counts with the same conditions as the write loop below, so the progress total matches the
    // updates.
    for (unsigned i = 0; i < r.size(); ++i) {
        if (target[i] && now[i] != target[i]) {
            ++todo;
        }
    }
    s.progress.start(label, todo);
    std::size_t done = 0;
    unsigned failed_run = 0;
    for (unsigned i = 0; i < r.size(); ++i) {
        // The caller does not know what belongs here; the cell is neither written nor counted as
        // unchanged.
        if (!target[i]) {
            continue;
        }
        if (now[i] == target[i]) {
            ++o.unchanged;
            continue;
        }
        // Asked before a byte is sent, so no write is cut in half. The loop leaves with a flag,
        // not an exception, and the caller still gets the list of writes made.
        if (s.cancelled()) {
            o.interrupted = true;
            break;
        }
        const unsigned a = r.first + i;
        const std::uint8_t v = *target[i];
        // Recorded before the attempt: the list also names bytes whose write failed or was cut off
        // by a restart, in the order they were sent.
        o.writes.emplace_back(a, v);
        ++o.written;
        try {
            const bool ok = v == 0xFF ? s.client.erase_byte(bank, a) : s.client.write_byte(bank, a, v);
            // Counts consecutive failures only: one success sets it back to 0, so scattered bad
            // cells do not pass for an absent chip.
            failed_run = ok ? 0 : failed_run + 1;
            if (!ok) {
                o.failed.push_back(a);
            }
            if (failed_run >= kFailedRunLimit) {
                s.progress.finish();
                throw NoChip("bank " + std::to_string(bank) + ": no chip answers: " + std::to_string(failed_run) +
                             " writes in a row failed");
            }
        } catch (const BoardReset &e) {
            // The board is at its menu again; the bytes after this one are
            // still written, so the read-back names what the restart spoilt.
            o.resets.push_back(a);
            s.event(std::string(e.what()) + " while writing 0x" + text::hex(a, 4) + " of bank " + std::to_string(bank));
            // The first two restarts are noted and the loop moves on to the next byte; the third
            // is thrown on to the caller.
            if (o.resets.size() >= kResetLimit) {
                throw;
            }
        }
        s.progress.update(++done);
    }
    s.progress.finish();
    return o;
}

// Reads address 0 alone and writes nothing; an unreadable cell there is taken as no chip.
bool bank_present(Session &s, int bank) { return s.client.dump(bank, 0, 0).front().has_value(); }

// Adds up the board time test_bank should need, following its steps. Restarts, resyncs and failed
// writes are not foreseen.
double predict_test(int bank, const TestOptions &o, const BoardModel &m) {
    const double dump = predict(dump_steps(o.range.first, o.range.last), m, bank, o.range.first, o.range.last);
    double write_all = 0;
    for (unsigned a = o.range.first; a <= o.range.last; ++a) {
        // Each pattern byte is priced as 0x00, whatever the pattern holds there, so this is an
        // estimate. 0xFF would not do, since it is priced as an erase.
        write_all += byte_cost(bank, a, 0x00, m);
    }
    double t = predict(select_bank_steps(bank), m) + predict(dump_steps(0, 0), m, bank, 0, 0);
    if (o.range.size() >= 2) { // the address-byte check: two writes and their read
        t += byte_cost(bank, o.range.first, 0x5A, m) + byte_cost(bank, o.range.first + 1, 0xA5, m) +
             predict(dump_steps(o.range.first, o.range.first + 1), m, bank, o.range.first, o.range.first + 1);
    }
    for (Pattern p : o.patterns) {
        if (p == Pattern::Erase && whole_chip(o.range, o.chip_size)) {
            t += predict(erase_bank_steps(bank), m) + dump;
        } else if (p == Pattern::Erase) {
            for (unsigned a = o.range.first; a <= o.range.last; ++a) {
                t += byte_cost(bank, a, 0xFF, m);
            }
            t += dump;
        } else {
            t += write_all + dump;
        }
    }
    // The save, the restore and its check. The restore is priced as if every cell had to be
    // written, although write_cells skips those that already match.
    if (o.keep) {
        t += dump + write_all + dump;
    }
    return t;
}

namespace {

// One pattern written over the range and read back.
PhaseResult run_phase(Session &s, int bank, const TestOptions &o, Pattern p, Cells &last_read) {
    // The phase compares what it wrote with a fresh read. On entry last_read holds the contents
    // the previous step left; it is replaced only when the phase runs to its end.
    const auto tp = Clock::now();
    const Range &r = o.range;
    const std::string label = "bank " + std::to_string(bank) + " " + std::string(pattern_name(p));
    PhaseResult ph{p};
    Cells expected(r.size());
    const auto bytes = pattern_bytes(p, r, o.seed);
    for (unsigned i = 0; i < r.size(); ++i) {
        expected[i] = bytes[i];
    }
    // Kept for find_wraparound, which is given the contents before the writes, the writes in order
    // and the contents after them.
    Cells before = last_read;
    std::vector<std::pair<unsigned, std::uint8_t>> writes;
    // The client's counter runs on across phases; the difference at the end belongs to this one.
    const std::size_t resyncs0 = s.client.resyncs();
    try {
        if (p == Pattern::Erase && whole_chip(r, o.chip_size)) {
            if (!s.client.erase_bank(bank)) {
                ph.failures.push_back({"bank erase", std::nullopt, {}});
            }
            // No single writes are listed for a bank erase, so the state before the read-back is
            // the erased one.
            before = Cells(r.size(), 0xFF);
        } else {
            // Every byte typed, even one that holds its value already: the
            // test is of the chip's writes. Byte erases stay inside the range.
            const WriteOutcome w = write_cells(s, bank, r, Cells(r.size()), expected, label, false);
            writes = w.writes;
            for (unsigned a : w.failed) {
                // The cell's expected value tells which command write_cells sent for it.
                ph.failures.push_back({expected[a - r.first] == 0xFF ? "byte erase" : "byte write", a, {}});
            }
            for (unsigned a : w.resets) {
                ph.failures.push_back({"board reset", a, {}});
            }
            if (w.interrupted) {
                ph.interrupted = true;
            }
        }
    } catch (const BoardReset &e) {
        // Reached when a bank erase meets a restart or write_cells gives up after the third. How
        // far the writes got is not known here, so the earlier contents become unknown, but the
        // range is still read back.
        ph.failures.push_back({"board reset", std::nullopt, e.what()});
        s.event(label + ": " + e.what() + " while writing");
        before = Cells(r.size());
    }
    if (ph.interrupted) {
        ph.seconds = since(tp);
        return ph;
    }
    Cells after;
    try {
        after = read_cells(s, bank, r, label + " check");
    } catch (const Interrupted &) {
        ph.interrupted = true;
        ph.seconds = since(tp);
        return ph;
    } catch (const BoardReset &e) {
        ph.failures.push_back({"board reset", std::nullopt, e.what()});
        s.event(label + ": " + e.what() + " while reading back");
        // With every cell empty, the comparison below lists the whole range as unreadable.
        after = Cells(r.size());
    }
    for (const auto &m : compare(r, expected, after)) {
        // compare skips cells without an expectation, so m.expected always has a value here.
        if (m.read) {
            ph.bad_cells.push_back({m.address, *m.expected, *m.read});
        } else {
            ph.unreadable.push_back(m.address);
        }
    }
    ph.resyncs = s.client.resyncs() - resyncs0;
    if (!ph.bad_cells.empty() || !ph.unreadable.empty()) {
        ph.wraparound = find_wraparound(r, before, writes, after);
    }
    ph.seconds = since(tp);
    // The next phase starts from what was really read, bad cells included, and so does the
    // restore.
    last_read = after;
    return ph;
}

// Puts the saved contents back. After a Ctrl-C the copy goes to a file first
// and a second Ctrl-C stops the restore, leaving the file and its command.
RestoreResult restore(Session &s, int bank, const TestOptions &o, const Cells &saved, const Cells &now,
                      bool after_interrupt) {
    const auto tk = Clock::now();
    RestoreResult rr;
    const std::string b = "bank " + std::to_string(bank);
    // A copy that cannot be written does not hold up the restore; the event only says why there is
    // none.
    if (after_interrupt && !o.keep_copy.empty()) {
        const auto kept = write_file(o.keep_copy, image_content(o.keep_copy, Image{o.range.first, saved}));
        if (kept) {
            rr.copy = o.keep_copy;
            s.event(b + ": its saved contents are in " + o.keep_copy + "; restoring them (Ctrl-C again stops)");
        } else {
            s.event(b + ": " + kept.error() + "; restoring (Ctrl-C again stops)");
        }
    }
    const int stop_at = s.stop_at;
    // The Ctrl-C that ended the test has been counted already. Without the higher limit,
    // write_cells and read_cells would find the session cancelled and stop before the first byte.
    s.stop_at = after_interrupt ? stop_at + 1 : stop_at;
    try {
        // Cells known to hold their saved value are skipped, and a bank erase is allowed where it
        // is quicker. Cells that could not be read when saving are neither written nor compared.
        const WriteOutcome w = write_cells(s, bank, o.range, now, saved, b + " restore", true);
        rr.written = w.written;
        rr.bank_erased = w.bank_erased;
        rr.console_failures = w.failed;
        rr.interrupted = w.interrupted;
        if (!w.interrupted) {
            rr.mismatches = compare(o.range, saved, read_cells(s, bank, o.range, b + " check restore"));
        }
    } catch (const Interrupted &) {
        rr.interrupted = true;
    }
    s.stop_at = stop_at;
    // Done means written in full, read back equal and no failure from the console. Only then is
    // the copy removed; otherwise rr.copy still names the file that holds the contents.
    rr.done = !rr.interrupted && rr.mismatches.empty() && rr.console_failures.empty();
    if (rr.done && !rr.copy.empty()) {
        std::remove(rr.copy.c_str());
        rr.copy.clear();
    }
    rr.seconds = since(tk);
    return rr;
}

} // namespace

// The firmware sends two address bytes. A chip that takes one (24C01 to
// 24C16) takes the high byte for its address and the low one as data, so
// every address of a 256-byte block reads the one cell after it: two
// different bytes written side by side read back as the second twice.
// Written inside the range only; nullopt when the range has no such pair or
// a write failed (in `failures`, which the first phase reports).
std::optional<bool> takes_one_address_byte(Session &s, int bank, const Range &r, Cells &last_read,
                                           std::vector<ConsoleFailure> &failures) {
    unsigned a = r.first;
    // A pair starting at a low byte of 0xFF would straddle two 256-byte blocks and show nothing. A
    // range from 0x00FF to 0x0200 uses 0x0100 and 0x0101; one from 0x00FF to 0x0100 has no usable
    // pair.
    while (a < r.last && (a & 0xFF) == 0xFF) {
        ++a;
    }
    if (a >= r.last) {
        return std::nullopt;
    }
    constexpr std::uint8_t kFirst = 0x5A, kSecond = 0xA5;
    // The order matters: the second value must be written last, as it is the one both addresses
    // show on such a chip.
    for (const auto &[at, v] : {std::pair{a, kFirst}, std::pair{a + 1, kSecond}}) {
        try {
            if (!s.client.write_byte(bank, at, v)) {
                failures.push_back({"byte write", at, {}});
                return std::nullopt;
            }
        } catch (const BoardReset &e) { // at its menu again; the patterns go on
            s.event(std::string(e.what()) + " while writing 0x" + text::hex(at, 4) + " of bank " +
                    std::to_string(bank));
            failures.push_back({"board reset", at, e.what()});
            // The restart may have come before or after the byte was stored, so the cell is
            // unknown.
            last_read[at - r.first].reset();
            return std::nullopt;
        }
    }
    last_read[a - r.first] = kFirst;
    last_read[a + 1 - r.first] = kSecond;
    const Cells got = s.client.dump(bank, a, a + 1);
    // A chip that takes both address bytes reads 5A A5 and gives false; one that takes a single
    // byte reads A5 A5 and gives true. An unreadable cell equals neither value and also gives
    // false.
    return got[0] == kSecond && got[1] == kSecond;
}

std::string one_address_byte_text(int bank) {
    return "bank " + std::to_string(bank) +
           ": the chip takes one address byte (a 24C01 to 24C16): the bench sends two, so it cannot address "
           "the chip's bytes; test stopped";
}

// Nothing is written before the presence check and the save are over, so leaving at either point
// keeps the chip as it was. From the addressing check on, the range holds test data until the
// restore.
TestResult test_bank(Session &s, int bank, const TestOptions &o) {
    const auto t0 = Clock::now();
    const Range &r = o.range;
    TestResult result{bank, r, o.seed};
    if (!bank_present(s, bank)) {
        result.verdict = Verdict::Absent;
        result.seconds = since(t0);
        return result;
    }
    Cells saved;
    if (o.keep) {
        try {
            saved = read_cells(s, bank, r, "bank " + std::to_string(bank) + " save");
        } catch (const Interrupted &) {
            result.verdict = Verdict::Interrupted; // nothing written yet
            result.seconds = since(t0);
            return result;
        }
        // Set only when the contents were saved, so the report can tell "none unreadable" (0) from
        // "not saved" (no entry).
        result.saved_unreadable = static_cast<unsigned>(std::count(saved.begin(), saved.end(), std::nullopt));
    }
    Cells last_read = saved.empty() ? Cells(r.size()) : saved;
    bool failed = false;
    bool interrupted = false;
    std::vector<ConsoleFailure> check_failures;
    // nullopt means the check could not decide, not that the chip passed; the patterns then run as
    // usual.
    if (takes_one_address_byte(s, bank, r, last_read, check_failures).value_or(false)) {
        result.stopped = one_address_byte_text(bank);
        result.one_address_byte = true;
        result.verdict = Verdict::Fail;
        result.seconds = since(t0);
        return result; // its cells are not where the bench writes them: nothing to restore either
    }
    for (Pattern p : o.patterns) {
        if (s.cancelled()) {
            interrupted = true;
            break;
        }
        try {
            result.phases.push_back(run_phase(s, bank, o, p, last_read));
        } catch (const NoChip &e) {
            // The exception took the phase's own result with it, so a new one is made to carry the
            // reason and the cells that no longer read.
            PhaseResult ph{p};
            ph.failures.push_back({"no chip answers", std::nullopt, e.what()});
            // One read of the range, no writes: the cells that answer no more.
            try {
                const Cells now = read_cells(s, bank, r, "bank " + std::to_string(bank) + " after the failures");
                for (unsigned i = 0; i < now.size(); ++i) {
                    if (!now[i]) {
                        ph.unreadable.push_back(r.first + i);
                    }
                }
            } catch (const Interrupted &) {
                ph.interrupted = true;
            }
            result.phases.push_back(ph);
            result.stopped = e.what();
            failed = true;
            break;
        }
        const PhaseResult &ph = result.phases.back();
        if (ph.interrupted) {
            interrupted = true;
            // With every cell unknown, the restore writes each saved byte again and trusts no
            // earlier reading.
            last_read = Cells(r.size()); // the chip holds part of a pattern
            break;
        }
        failed = failed || !ph.bad_cells.empty() || !ph.unreadable.empty() || !ph.failures.empty();
    }
    // The check runs outside any phase, so its failures go to the head of the first one. If Ctrl-C
    // came before a phase began, an empty one is made to hold them.
    if (!check_failures.empty() && !o.patterns.empty()) { // the check's writes came first
        if (result.phases.empty()) {
            result.phases.push_back(PhaseResult{o.patterns.front()});
        }
        auto &f = result.phases.front().failures;
        f.insert(f.begin(), check_failures.begin(), check_failures.end());
        failed = true;
    }
    // stopped is set here only when the chip no longer answers, and a restore would then just
    // repeat the failed writes.
    if (o.keep && result.stopped.empty()) {
        result.restore = restore(s, bank, o, saved, last_read, interrupted);
        // A restore that fails makes the test fail even when each pattern passed.
        failed = failed || !result.restore->mismatches.empty() || !result.restore->console_failures.empty();
        interrupted = interrupted || result.restore->interrupted;
    }
    // An interruption outranks a failure: faults found before Ctrl-C stay in the phases, but the
    // verdict says that the test is incomplete.
    result.verdict = interrupted ? Verdict::Interrupted : failed ? Verdict::Fail : Verdict::Pass;
    result.seconds = since(t0);
    return result;
}

std::string_view to_string(Verdict v) {
    switch (v) {
    case Verdict::Pass: return "PASS";
    case Verdict::Fail: return "FAIL";
    case Verdict::Absent: return "ABSENT";
    case Verdict::Interrupted: return "INTERRUPTED";
    }
    return "?";
}

// Optional entries appear only when they apply, so a reader must test for the key. The lists
// inside a phase are written even when empty.
nlohmann::json to_json(const TestResult &t) {
    nlohmann::json j{{"bank", t.bank},
                     {"range", {{"first", t.range.first}, {"last", t.range.last}}},
                     {"seed", t.seed},
                     {"verdict", to_string(t.verdict)},
                     {"seconds", t.seconds}};
    if (t.saved_unreadable) {
        j["saved_unreadable"] = *t.saved_unreadable;
    }
    if (!t.stopped.empty()) {
        j["stopped"] = t.stopped;
    }
    if (t.one_address_byte) {
        j["one_address_byte"] = true;
    }
    // Nothing was tested, so there are no phases and no restore to report.
    if (t.verdict == Verdict::Absent) {
        return j;
    }
    auto phases = nlohmann::json::array();
    for (const auto &ph : t.phases) {
        nlohmann::json p{{"pattern", pattern_name(ph.pattern)}, {"seconds", ph.seconds}};
        if (ph.interrupted) {
            p["interrupted"] = true;
        }
        auto cells = nlohmann::json::array();
        for (const auto &c : ph.bad_cells) {
            cells.push_back({{"address", c.address}, {"expected", c.expected}, {"read", c.read}});
        }
        auto failures = nlohmann::json::array();
        for (const auto &f : ph.failures) {
            nlohmann::json x{{"operation", f.operation}};
            if (f.address) {
                x["address"] = *f.address;
            }
            if (!f.detail.empty()) {
                x["detail"] = f.detail;
            }
            failures.push_back(x);
        }
        p["bad_cells"] = cells;
        p["unreadable"] = ph.unreadable;
        p["console_failures"] = failures;
        p["resyncs"] = ph.resyncs;
        if (ph.wraparound) {
            p["wraparound"] = {{"chip_bytes", *ph.wraparound}, {"detail", wraparound_text(*ph.wraparound)}};
        }
        phases.push_back(p);
    }
    j["phases"] = phases;
    if (t.restore) {
        const auto &r = *t.restore;
        j["restore"] = {{"written", r.written},
                        {"bank_erased", r.bank_erased},
                        {"console_failures", r.console_failures},
                        {"mismatches", to_json(r.mismatches)},
                        {"interrupted", r.interrupted},
                        {"seconds", r.seconds}};
        // Present only while the file still exists for the user, since a completed restore has
        // cleared the name.
        if (!r.copy.empty()) {
            j["restore"]["copy"] = r.copy;
        }
    }
    return j;
}

// With 8192 bytes, address 0x2005 (8197) reaches cell 5.
std::string wraparound_text(unsigned size) {
    return "address A reads and writes the cell at A mod " + std::to_string(size) + ": the chip holds " +
           std::to_string(size) + " bytes";
}

} // namespace tolvenor::eeprom
