/*
 * Sets a range of one bank to 0xFF, by a single bank erase when the range is the whole chip and
 * otherwise through write_cells, then reads it back unless no_verify is set. The plan makes the
 * same whole-chip choice, so its prediction follows the path the run takes.
 */
#include "commands.h"

namespace tolvenor::eeprom {

int run_erase(Context &c) {
    Session &s = *c.s;
    const int bank = c.o.banks.front();
    const Range r = c.o.range;
    const bool whole = r.first == 0 && r.size() == c.o.chip.size;
    c.report["range"] = {{"first", r.first}, {"last", r.last}};
    if (!chip_answers(c, bank, "nothing erased")) {
        return kFail;
    }
    int status = kOk;
    std::vector<unsigned> failed;
    if (whole) {
        s.progress.message("tolvenor-eeprom: bank erase of bank " + std::to_string(bank));
        if (!s.client.erase_bank(bank)) {
            // Address 0 stands for the whole bank here: the text says "of the bank", while the
            // JSON list holds [0].
            failed.push_back(0);
        }
    } else {
        // The current contents go in as empty cells, meaning unknown, because this path does not
        // read the range first.
        const WriteOutcome w = write_cells(s, bank, r, Cells(r.size()), Cells(r.size(), 0xFF),
                                           "erase bank " + std::to_string(bank), false);
        failed = w.failed;
        if (w.interrupted) {
            std::fprintf(c.text, "bank %d: interrupted after %u byte erase(s)\n", bank, w.written);
            // Thrown before the verify, so a half-erased range is not reported as mismatches.
            throw Interrupted();
        }
    }
    c.report["console_failures"] = failed;
    if (!failed.empty()) {
        std::fprintf(c.text, "the console reported a failed erase%s\n",
                     whole ? " of the bank" : (" at: " + addresses(failed)).c_str());
        status = kFail;
    }
    // The read-back runs even after a reported failure, and a match does not turn kFail back into
    // kOk.
    if (!c.o.no_verify) {
        const auto bad =
            compare(r, Cells(r.size(), 0xFF), read_cells(s, bank, r, "verify bank " + std::to_string(bank)));
        c.report["mismatches"] = to_json(bad);
        if (!bad.empty()) {
            print_mismatches(c.text, bad, "byte(s) not erased");
            status = kFail;
        } else {
            std::fprintf(c.text, "bank %d %s: erased and verified\n", bank, to_string(r).c_str());
        }
    }
    return status;
}

double plan_of_erase(const Options &o, const BoardModel &m, std::string &what) {
    const int bank = o.banks.front();
    const Range r = o.range;
    const bool whole = r.first == 0 && r.size() == o.chip.size;
    double t = predict(select_bank_steps(bank), m);
    if (whole) {
        t += predict(erase_bank_steps(bank), m);
    } else {
        for (unsigned a = r.first; a <= r.last; ++a) {
            t += predict(erase_byte_steps(bank, a), m);
        }
    }
    if (!o.no_verify) {
        t += predict(dump_steps(r.first, r.last), m, bank, r.first, r.last);
    }
    what = whole ? "bank erase" : "byte erase of " + std::to_string(r.size()) + " bytes";
    return t;
}

} // namespace tolvenor::eeprom
