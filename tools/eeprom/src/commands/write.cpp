#include <algorithm>
#include <set>

#include "commands.h"
#include "console_text.h"
#include "state_folder.h"

namespace tolvenor::eeprom {

namespace {

Cells slice(const Cells &cells, const Range &of, const Range &part) {
    return Cells(cells.begin() + (part.first - of.first), cells.begin() + (part.last - of.first + 1));
}

// After a restart, the page being written may hold anything: its bytes that
// the file leaves alone are put back as they were read before the write (the
// file's own bytes are the verify's business). Returns those it could not.
std::vector<unsigned> repair_torn_pages(Context &c, int bank, const Range &pages, const Cells &before, const Range &r,
                                        const Cells &target, const std::vector<unsigned> &resets,
                                        std::vector<unsigned> &repaired) {
    Session &s = *c.s;
    const unsigned page = static_cast<unsigned>(c.o.chip.page_size);
    std::set<unsigned> starts;
    for (unsigned a : resets) {
        starts.insert(a / page * page);
    }
    std::vector<unsigned> left;
    for (unsigned p : starts) {
        const Range pr{std::max(p, pages.first), std::min(p + page - 1, pages.last)};
        Cells want = slice(before, pages, pr);
        for (unsigned a = pr.first; a <= pr.last; ++a) {
            if (r.contains(a) && target[a - r.first]) {
                want[a - pr.first].reset();
            }
        }
        const std::string label = "repair bank " + std::to_string(bank) + " page 0x" + text::hex(p, 4);
        const Cells now = read_cells(s, bank, pr, label);
        const WriteOutcome w = write_cells(s, bank, pr, now, want, label, false);
        for (const auto &[a, v] : w.writes) {
            repaired.push_back(a);
        }
        for (const auto &m : compare(pr, want, read_cells(s, bank, pr, label + " check"))) {
            left.push_back(m.address);
        }
    }
    return left;
}

// A chip smaller than the socket answers for address A at A mod its size,
// and what it holds cannot always tell (an erased chip repeats at every
// period). So when the bytes read could be a smaller chip's, one byte the
// file changes is written first and the cell it would share on each such
// chip is read again: the smallest size whose cell took it is the chip's.
// The byte is put back then. Returns that size, or nullopt.
struct Probe {
    unsigned size;
    unsigned address;
};
std::optional<Probe> probe_wraparound(Session &s, int bank, const Range &pages, const Cells &before, const Range &r,
                                      const Cells &target, unsigned chip_size) {
    const auto known = [&](unsigned a) -> std::optional<std::uint8_t> {
        return pages.contains(a) ? before[a - pages.first] : std::nullopt;
    };
    std::vector<unsigned> sizes;
    for (const auto &k : devices::kChipKinds) {
        const auto t = static_cast<unsigned>(k.size);
        if (k.address_bytes != 2 || t >= chip_size || pages.last < t) {
            continue; // a chip that takes one address byte is the test's to tell
        }
        bool periodic = true;
        for (unsigned a = std::max(pages.first, t); a <= pages.last && periodic; ++a) {
            const auto x = known(a), y = known(a - t);
            periodic = !x || !y || *x == *y;
        }
        if (periodic) {
            sizes.push_back(t);
        }
    }
    if (sizes.empty()) {
        return std::nullopt;
    }
    // The highest byte the file changes: it lies above the most sizes.
    std::optional<unsigned> probe;
    for (unsigned a = r.last + 1; a-- > r.first;) {
        const auto want = target[a - r.first];
        if (want && known(a) && *known(a) != *want) {
            probe = a;
            break;
        }
    }
    if (!probe || *probe < sizes.front()) {
        return std::nullopt; // no byte the file changes lies where a smaller chip would wrap
    }
    const unsigned a = *probe;
    const std::uint8_t v = *target[a - r.first];
    const std::string label = "bank " + std::to_string(bank) + " size probe";
    std::vector<std::pair<unsigned, std::optional<std::uint8_t>>> twins;
    for (unsigned t : sizes) {
        if (a >= t) {
            const unsigned twin = a - t;
            twins.emplace_back(twin, known(twin) ? known(twin) : read_cells(s, bank, {twin, twin}, label).front());
        }
    }
    if (!s.client.write_byte(bank, a, v)) {
        return std::nullopt; // the write itself will report it
    }
    std::optional<Probe> found;
    for (const auto &[twin, was] : twins) {
        if (was && *was != v && read_cells(s, bank, {twin, twin}, label).front() == v) {
            found = Probe{a - twin, a};
            break;
        }
    }
    if (found) {
        s.client.write_byte(bank, a, *known(a)); // the shared cell as it was
    }
    return found;
}

// What a write knows as it goes: the file, the whole pages it touches (a
// write cut short by a restart may spoil any byte of its page) and what they
// held, and every pass's writes.
struct WriteJob {
    Context &c;
    Session &s;
    int bank;
    Range r;
    Cells target;
    Range pages;
    Cells before;
    std::string b; // "bank N"
    std::vector<std::pair<unsigned, std::uint8_t>> writes;
    std::vector<unsigned> failed; // the last pass's: a byte written again and verified is no failure
    nlohmann::json passes = nlohmann::json::array();

    Cells before_in_file() const { return slice(before, pages, r); }
    void add(const WriteOutcome &w) {
        writes.insert(writes.end(), w.writes.begin(), w.writes.end());
        failed = w.failed;
    }
};

// Nothing changed yet: better no write than one that cannot be undone.
void keep_backup(WriteJob &j) {
    std::string backup = j.c.o.backup;
    if (backup.empty()) {
        const auto path = new_state_file("bank" + std::to_string(j.bank), ".hex");
        if (!path) {
            throw std::runtime_error(path.error() + "; nothing written");
        }
        backup = *path;
    }
    if (const auto kept = write_file(backup, image_content(backup, Image{j.pages.first, j.before})); !kept) {
        throw std::runtime_error(kept.error() + "; nothing written");
    }
    j.c.report["backup"] = backup;
    std::fprintf(j.c.text, "%s: the bytes this write replaces are kept in %s (%s puts them back)\n", j.b.c_str(),
                 backup.c_str(), restore_command(j.c.o, j.bank, backup).c_str());
}

// A chip smaller than the socket, by what the pages hold or, before a byte
// of the file goes, by the probe. True (said) when there is one.
bool smaller_chip_before_reading(WriteJob &j, unsigned chip_size) {
    const auto size = find_repeat(j.pages, j.before, chip_size);
    if (size) {
        std::fprintf(j.c.text, "%s: %s; nothing written\n", j.b.c_str(), repeat_text(*size).c_str());
        j.c.report["wraparound"] = {{"chip_bytes", *size}, {"detail", repeat_text(*size)}};
    }
    return size.has_value();
}

bool smaller_chip_by_probe(WriteJob &j, unsigned chip_size) {
    const auto probe = probe_wraparound(j.s, j.bank, j.pages, j.before, j.r, j.target, chip_size);
    if (probe) {
        const std::string why = wraparound_text(probe->size) + chip_hint(probe->size);
        std::fprintf(j.c.text,
                     "%s: address wrap-around: %s (a byte written at 0x%04X showed at 0x%04X, then put back); nothing "
                     "else written\n",
                     j.b.c_str(), why.c_str(), probe->address, probe->address - probe->size);
        j.c.report["wraparound"] = {{"chip_bytes", probe->size}, {"detail", why}};
    }
    return probe.has_value();
}

// After a restart: the torn pages' bytes outside the file put back. kFail
// when some could not be.
int repair_after_restarts(WriteJob &j, const std::vector<unsigned> &resets) {
    std::vector<unsigned> repaired;
    const auto left = repair_torn_pages(j.c, j.bank, j.pages, j.before, j.r, j.target, resets, repaired);
    std::fprintf(j.c.text, "the board restarted while writing: %s (written again after)\n", addresses(resets).c_str());
    if (!repaired.empty()) {
        std::fprintf(j.c.text, "%zu byte(s) outside the file that the cut page write changed were put back: %s\n",
                     repaired.size(), addresses(repaired).c_str());
    }
    j.c.report["repaired"] = repaired;
    j.c.report["not_repaired"] = left;
    if (left.empty()) {
        return kOk;
    }
    std::fprintf(j.c.text, "%zu byte(s) outside the file could not be put back: %s (the backup holds them)\n",
                 left.size(), addresses(left).c_str());
    return kFail;
}

// Read back; bytes that did not take are written once more (unless the
// chip's addresses wrap, which no second pass mends). kFail when some differ.
int verify_after_write(WriteJob &j) {
    std::vector<Mismatch> bad;
    Cells back;
    for (int pass = 0; pass < 2; ++pass) {
        back = read_cells(j.s, j.bank, j.r, "verify " + j.b);
        bad = compare(j.r, j.target, back);
        if (bad.empty() || pass == 1 || find_wraparound(j.r, j.before_in_file(), j.writes, back)) {
            break;
        }
        j.s.event(std::to_string(bad.size()) + " byte(s) did not read back as written; writing them again");
        const WriteOutcome w = write_cells(j.s, j.bank, j.r, back, j.target, "rewrite " + j.b, false);
        j.add(w);
        j.passes.push_back({{"written", w.written}, {"console_failures", w.failed}});
    }
    j.c.report["passes"] = j.passes;
    j.c.report["mismatches"] = to_json(bad);
    if (j.c.read_back != nullptr) {
        *j.c.read_back = back;
    }
    if (bad.empty()) {
        std::fprintf(j.c.text, "%s: verified, %u bytes match\n", j.b.c_str(), j.r.size());
        return kOk;
    }
    print_mismatches(j.c.text, bad, "byte(s) differ from the file after writing");
    if (const auto size = find_wraparound(j.r, j.before_in_file(), j.writes, back)) {
        std::fprintf(j.c.text, "%s: address wrap-around: %s\n", j.b.c_str(), wraparound_text(*size).c_str());
        j.c.report["wraparound"] = {{"chip_bytes", *size}, {"detail", wraparound_text(*size)}};
    }
    return kFail;
}

} // namespace

int run_write(Context &c) {
    const int bank = c.o.banks.front();
    const auto chip_size = static_cast<unsigned>(c.o.chip.size);
    const auto page = static_cast<unsigned>(c.o.chip.page_size);
    const Range r = range_of(*c.o.image);
    WriteJob j{c,
               *c.s,
               bank,
               r,
               cells_of(*c.o.image),
               Range{r.first / page * page, std::min((r.last / page + 1) * page, chip_size) - 1}};
    j.b = "bank " + std::to_string(bank);
    c.report["range"] = {{"first", r.first}, {"last", r.last}};
    if (!chip_answers(c, bank, "nothing written")) {
        return kFail;
    }
    j.before = read_cells(j.s, bank, j.pages, "read " + j.b);
    if (smaller_chip_before_reading(j, chip_size)) {
        return kFail;
    }
    keep_backup(j);
    if (smaller_chip_by_probe(j, chip_size)) {
        return kFail;
    }
    if (r.size() < chip_size) {
        std::fprintf(c.text, "%s: %s covers %s of the %u-byte chip; the rest is left as it is\n", j.b.c_str(),
                     c.o.file.c_str(), to_string(r).c_str(), chip_size);
    }
    std::fflush(c.text);

    const WriteOutcome w = write_cells(j.s, bank, r, j.before_in_file(), j.target, "write " + j.b);
    j.add(w);
    j.passes.push_back({{"written", w.written},
                        {"unchanged", w.unchanged},
                        {"bank_erased", w.bank_erased},
                        {"console_failures", w.failed}});
    c.report["passes"] = j.passes;
    if (w.interrupted) {
        std::fprintf(c.text, "%s: interrupted after %u byte(s) written (%u already held their value); not verified\n",
                     j.b.c_str(), w.written, w.unchanged);
        throw Interrupted();
    }
    std::fprintf(c.text, "%s: %u byte(s) written, %u already held their value%s\n", j.b.c_str(), w.written, w.unchanged,
                 w.bank_erased ? " (after a bank erase)" : "");
    int status = w.resets.empty() ? kOk : repair_after_restarts(j, w.resets);
    if (!c.o.no_verify && verify_after_write(j) != kOk) {
        status = kFail;
    }
    if (!j.failed.empty()) {
        std::fprintf(c.text, "the console reported failed writes at: %s\n", addresses(j.failed).c_str());
        status = kFail;
    }
    return status;
}

double plan_of_write(const Options &o, const BoardModel &m, std::string &what) {
    const int bank = o.banks.front();
    const Range r = range_of(*o.image);
    // Unknown contents: every byte counted as different.
    const WritePlan p = plan_write(bank, r, Cells(r.size()), cells_of(*o.image), m);
    const double dump = predict(dump_steps(r.first, r.last), m, bank, r.first, r.last);
    what = "write of " + std::to_string(r.size()) + " bytes, every byte different" +
           (p.use_erase() ? " (bank erase first)" : "") + ", read first" + (o.no_verify ? "" : " and verified");
    return predict(select_bank_steps(bank), m) + dump + p.seconds() + (o.no_verify ? 0 : dump);
}

} // namespace tolvenor::eeprom
