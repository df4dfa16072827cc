/*
 * Reads a range of one bank into cells, where an empty cell is a byte that could not be read, and
 * writes them out as an image that starts at the range's first address. The checks on the data
 * come after the file is written, so a kFail can still leave a file behind.
 */
#include "commands.h"
#include "console_text.h"

namespace tolvenor::eeprom {

int run_read(Context &c) {
    const int bank = c.o.banks.front();
    const Range r = c.o.range;
    c.report["range"] = {{"first", r.first}, {"last", r.last}};
    if (!chip_answers(c, bank, "no file written")) {
        return kFail;
    }
    const Cells cells = read_cells(*c.s, bank, r, "read bank " + std::to_string(bank));
    std::vector<unsigned> unreadable;
    for (unsigned i = 0; i < cells.size(); ++i) {
        // The index counts from the start of the range: with first 0x0100, an empty cell 3 is
        // address 0x0103.
        if (!cells[i]) {
            unreadable.push_back(r.first + i);
        }
    }
    c.report["unreadable"] = unreadable;
    // Fails whatever allow_unreadable says, since there is no byte to put in a file.
    if (unreadable.size() == cells.size()) {
        std::fprintf(c.text, "bank %d: no chip answers: none of the %u bytes could be read; no file written\n", bank,
                     r.size());
        return kFail;
    }
    if (const auto written = write_output(*c.o.out, image_content(c.o.out->path, Image{r.first, cells})); !written) {
        throw std::runtime_error(written.error());
    }
    std::fprintf(c.text, "bank %d %s: %u bytes read into %s\n", bank, to_string(r).c_str(), r.size(),
                 c.o.out->path.c_str());
    int status = kOk;
    if (!unreadable.empty()) {
        std::fprintf(c.text, "%zu byte(s) could not be read (%s)%s: %s\n", unreadable.size(), "\"??\" in the dump",
                     is_intel_hex_path(c.o.out->path) ? ", left out of the file" : ", 0xFF in the file",
                     addresses(unreadable).c_str());
        status = c.o.allow_unreadable ? kOk : kFail;
    }
    // A repeat overrides allow_unreadable: the file stays, but the status becomes kFail.
    if (const auto size = find_repeat(r, cells, static_cast<unsigned>(c.o.chip.size))) {
        std::fprintf(c.text, "bank %d: %s\n", bank, repeat_text(*size).c_str());
        c.report["wraparound"] = {{"chip_bytes", *size}, {"detail", repeat_text(*size)}};
        status = kFail;
    }
    return status;
}

double plan_of_read(const Options &o, const BoardModel &m, std::string &what) {
    const int bank = o.banks.front();
    // Verify uses this plan too, and its range comes from the image.
    const Range r = o.image ? range_of(*o.image) : o.range;
    what = o.command + " of " + std::to_string(r.size()) + " bytes";
    return predict(select_bank_steps(bank), m) + predict(dump_steps(r.first, r.last), m, bank, r.first, r.last);
}

} // namespace tolvenor::eeprom
