/*
 * Reads the range the image covers from one bank and compares it with the image, failing on a
 * difference.
 */
#include "commands.h"

namespace tolvenor::eeprom {

int run_verify(Context &c) {
    const int bank = c.o.banks.front();
    const Range r = range_of(*c.o.image);
    c.report["range"] = {{"first", r.first}, {"last", r.last}};
    if (!chip_answers(c, bank, "nothing compared")) {
        return kFail;
    }
    const Cells current = read_cells(*c.s, bank, r, "verify bank " + std::to_string(bank));
    const auto bad = compare(r, cells_of(*c.o.image), current);
    c.report["mismatches"] = to_json(bad);
    if (bad.empty()) {
        std::fprintf(c.text, "bank %d: %u bytes match %s\n", bank, r.size(), c.o.file.c_str());
        return kOk;
    }
    print_mismatches(c.text, bad, "byte(s) differ");
    // Looked for only after a mismatch, to offer a cause; the result is kFail either way. It
    // examines the bytes read from the chip, not the file's.
    if (const auto size = find_repeat(r, current, static_cast<unsigned>(c.o.chip.size))) {
        std::fprintf(c.text, "bank %d: %s\n", bank, repeat_text(*size).c_str());
        c.report["wraparound"] = {{"chip_bytes", *size}, {"detail", repeat_text(*size)}};
    }
    return kFail;
}

} // namespace tolvenor::eeprom
