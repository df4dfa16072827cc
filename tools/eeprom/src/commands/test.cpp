/*
 * Tests the listed banks one after another, printing and recording each result before the next
 * bank starts. A bank that does not pass makes the final status kFail but does not stop the loop;
 * an interruption or a missing place for the saved copy ends it by exception. The printing helpers
 * begin their detail lines with a newline, and print_result closes the block with the time taken.
 */
#include "commands.h"
#include "console_text.h"
#include "state_folder.h"

namespace tolvenor::eeprom {

namespace {

void print_phase(std::FILE *to, const PhaseResult &ph) {
    const std::string name(pattern_name(ph.pattern));
    if (ph.interrupted) {
        std::fprintf(to, "\n  %s: interrupted", name.c_str());
        return;
    }
    const auto nbad = ph.bad_cells.size(), nun = ph.unreadable.size(), nfail = ph.failures.size();
    // A phase with nothing to report prints no line at all.
    if (nbad + nun + nfail == 0) {
        return;
    }
    std::fprintf(to, "\n  %s: %zu bad cell(s), %zu unreadable, %zu console failure(s)", name.c_str(), nbad, nun, nfail);
    // At most 8 cells and 8 failures are listed; unreadable bytes are only counted, so they do not
    // bring up the "..." line below.
    for (std::size_t i = 0; i < nbad && i < 8; ++i) {
        const auto &c = ph.bad_cells[i];
        std::fprintf(to, "\n    0x%04X expected %02X read %02X", c.address, c.expected, c.read);
    }
    for (std::size_t i = 0; i < nfail && i < 8; ++i) {
        const auto &f = ph.failures[i];
        const std::string where = f.address ? " at 0x" + text::hex(*f.address, 4) : "";
        if (f.operation == "board reset") {
            // substr(3) drops " at" and keeps the space: " at 0x0123" becomes " while writing
            // 0x0123".
            std::fprintf(to, "\n    the board restarted%s",
                         f.address ? (" while writing" + where.substr(3)).c_str() : "");
        } else if (!f.detail.empty() && !f.address) {
            std::fprintf(to, "\n    %s", f.detail.c_str());
        } else {
            std::fprintf(to, "\n    console: failed %s%s", f.operation.c_str(), where.c_str());
        }
    }
    if (nbad > 8 || nfail > 8) {
        std::fprintf(to, "\n    ... (all of them in the JSON report)");
    }
    if (ph.wraparound) {
        std::fprintf(to, "\n    address wrap-around: %s", wraparound_text(*ph.wraparound).c_str());
    }
}

void print_result(std::FILE *to, const TestResult &r, const Options &o) {
    std::fprintf(to, "bank %d: %s", r.bank, std::string(to_string(r.verdict)).c_str());
    if (r.verdict == Verdict::Absent) {
        std::fprintf(to, " (no chip answers)");
    }
    if (r.one_address_byte) {
        // Prints what follows the first ": " in stopped, so that text must contain one whenever
        // one_address_byte is set.
        std::fprintf(to, "\n  %s", r.stopped.substr(r.stopped.find(": ") + 2).c_str());
    }
    for (const auto &ph : r.phases) {
        print_phase(to, ph);
    }
    if (r.restore) {
        const auto &k = *r.restore;
        if (k.interrupted) {
            std::fprintf(to, "\n  restore: interrupted after %u byte(s); the chip does not hold its saved contents",
                         k.written);
        } else if (!k.mismatches.empty()) {
            std::fprintf(to, "\n  restore: %zu byte(s) differ from the saved contents", k.mismatches.size());
        } else {
            std::fprintf(to, "\n  restored (%u byte(s) written)", k.written);
        }
        // Independent of the outcome above: a named copy is shown even after a full restore.
        if (!k.copy.empty()) {
            std::fprintf(to, "\n  the saved contents are in %s: %s puts them back", k.copy.c_str(),
                         restore_command(o, r.bank, k.copy).c_str());
        }
    }
    std::fprintf(to, "\n  (%s)\n", fmt_seconds(r.seconds).c_str());
    // Flushed per bank, so a result shows before the next bank's long run.
    std::fflush(to);
}

} // namespace

int run_test(Context &c) {
    auto results = nlohmann::json::array();
    int status = kOk;
    for (int b : c.o.banks) {
        if (c.s->cancelled()) {
            throw Interrupted();
        }
        // A fresh copy for each bank, because keep_copy below names a file of that bank alone.
        TestOptions topt = c.o.test;
        if (topt.keep) {
            const auto copy = new_state_file("bank" + std::to_string(b) + "-saved", ".hex");
            if (!copy) {
                throw std::runtime_error(copy.error()); // nowhere to keep the chip: test nothing
            }
            topt.keep_copy = *copy;
        }
        c.s->progress.message("tolvenor-eeprom: testing bank " + std::to_string(b) + ", " +
                              std::to_string(topt.range.size()) + " bytes, predicted board time " +
                              fmt_seconds(predict_test(b, topt, c.s->model)));
        const TestResult r = test_bank(*c.s, b, topt);
        print_result(c.text, r, c.o);
        results.push_back(to_json(r));
        // Updated inside the loop and before the throw, so an interrupted run still reports the
        // finished banks and the one it was cut off in.
        c.report["banks"] = results;
        if (r.verdict == Verdict::Interrupted) {
            throw Interrupted();
        }
        // Absent counts as a failure here too.
        if (r.verdict != Verdict::Pass) {
            status = kFail;
        }
    }
    return status;
}

double plan_of_test(const Options &o, const BoardModel &m, std::string &what) {
    double t = 0;
    for (int b : o.banks) {
        t += predict_test(b, o.test, m);
    }
    // The time comes from o.test and the byte count in the text from o.range, so both must
    // describe the same range.
    what = "test of " + std::to_string(o.banks.size()) + " bank(s), " + std::to_string(o.range.size()) + " bytes each";
    return t;
}

} // namespace tolvenor::eeprom
