/*
 * Text and conversion helpers that the commands share, together with the presence check several of
 * them make before their work. Long lists are cut short in the text but state or point to the full
 * extent.
 */
#include <cmath>

#include "commands.h"
#include "console_text.h"

namespace tolvenor::eeprom {

std::string addresses(const std::vector<unsigned> &list, std::size_t max) {
    std::string s;
    for (std::size_t i = 0; i < list.size() && i < max; ++i) {
        // With 14 entries and the default max, 12 are shown, followed by ", ... (14 in all)".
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

namespace {

// As a shell reads it: plain words as they are, others in single quotes.
std::string shell_word(const std::string &w) {
    if (!w.empty() && w.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./:=,@+-") ==
                          std::string::npos) {
        return w;
    }
    std::string q = "'";
    for (char c : w) {
        // A single quote cannot stand inside single quotes, so it closes them, adds an escaped
        // quote and reopens them: it's becomes 'it'\''s'. An empty word becomes ''.
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}

} // namespace

std::string restore_command(const Options &o, int bank, const std::string &file) {
    std::string cmd = "tolvenor-eeprom";
    // Only one connection is named, with the port ahead of TCP and TCP ahead of the simulator.
    if (!o.port.empty()) {
        cmd += " --port " + shell_word(o.port);
    } else if (!o.tcp.empty()) {
        cmd += " --tcp " + shell_word(o.tcp);
    } else if (o.sim) {
        cmd += " --sim";
    }
    if (o.chip != devices::kBenchChip) {
        cmd += " --chip " + std::string(o.chip.name);
    }
    cmd += " write " + std::to_string(bank) + " " + shell_word(file);
    // The simulator's arguments follow "--", so they have to come after the command and its file.
    if (o.sim && !o.sim_args.empty()) {
        cmd += " --";
        for (const auto &a : o.sim_args) {
            cmd += " " + shell_word(a);
        }
    }
    return cmd;
}

std::string fmt_seconds(double s) {
    char buf[32];
    if (s >= 60) {
        // floor keeps %.0f from rounding the minutes up: 114 s is 1.9 min and prints as "1 min 54
        // s".
        std::snprintf(buf, sizeof buf, "%.0f min %.0f s", std::floor(s / 60), s - 60 * std::floor(s / 60));
    } else {
        std::snprintf(buf, sizeof buf, "%.2f s", s);
    }
    return buf;
}

bool chip_answers(Context &c, int bank, const char *nothing_done) {
    // Recorded before the check, so the report names the bank even when no chip answers.
    c.report["bank"] = bank;
    if (bank_present(*c.s, bank)) {
        return true;
    }
    std::fprintf(c.text, "bank %d: no chip answers; %s\n", bank, nothing_done);
    return false;
}

// The last address is inclusive: 16 bytes at 0x0100 end at 0x010F. The image must hold at least
// one byte, or the subtraction lands below the origin.
Range range_of(const Image &img) { return {img.origin, img.origin + static_cast<unsigned>(img.bytes.size()) - 1}; }
Cells cells_of(const Image &img) { return Cells(img.bytes.begin(), img.bytes.end()); }

} // namespace tolvenor::eeprom
