#include <cmath>

#include "commands.h"
#include "console_text.h"

namespace tolvenor::eeprom {

std::string addresses(const std::vector<unsigned> &list, std::size_t max) {
    std::string s;
    for (std::size_t i = 0; i < list.size() && i < max; ++i) {
        s += (i ? ", " : "") + text::hex(list[i], 4);
    }
    if (list.size() > max) {
        s += ", ... (" + std::to_string(list.size()) + " in all)";
    }
    return s;
}

void print_mismatches(std::FILE *to, const std::vector<Mismatch> &m, const char *what) {
    std::fprintf(to, "%zu %s:\n", m.size(), what);
    for (std::size_t i = 0; i < m.size() && i < 20; ++i) {
        std::fprintf(to, "  0x%04X expected %s read %s\n", m[i].address,
                     m[i].expected ? text::hex(*m[i].expected, 2).c_str() : "--",
                     m[i].read ? text::hex(*m[i].read, 2).c_str() : "??");
    }
    if (m.size() > 20) {
        std::fprintf(to, "  ... (all of them in the JSON report)\n");
    }
}

std::string fmt_seconds(double s) {
    char buf[32];
    if (s >= 60) {
        std::snprintf(buf, sizeof buf, "%.0f min %.0f s", std::floor(s / 60), s - 60 * std::floor(s / 60));
    } else {
        std::snprintf(buf, sizeof buf, "%.2f s", s);
    }
    return buf;
}

bool chip_answers(Context &c, int bank, const char *nothing_done) {
    c.report["bank"] = bank;
    if (bank_present(*c.s, bank)) {
        return true;
    }
    std::fprintf(c.text, "bank %d: no chip answers; %s\n", bank, nothing_done);
    return false;
}

Range range_of(const Image &img) { return {img.origin, img.origin + static_cast<unsigned>(img.bytes.size()) - 1}; }
Cells cells_of(const Image &img) { return Cells(img.bytes.begin(), img.bytes.end()); }

} // namespace tolvenor::eeprom
