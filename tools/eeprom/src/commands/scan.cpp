/*
 * Asks each listed bank in turn whether a chip answers, and turns the number of absent ones into
 * the exit status. The plan prices a bank as its selection plus a dump of the one byte at address
 * 0.
 */
#include "commands.h"

namespace tolvenor::eeprom {

int run_scan(Context &c) {
    auto found = nlohmann::json::array();
    std::size_t absent = 0;
    for (int b : c.o.banks) {
        if (c.s->cancelled()) {
            throw Interrupted();
        }
        const bool present = bank_present(*c.s, b);
        absent += present ? 0 : 1;
        std::fprintf(c.text, "bank %d: %s\n", b, present ? "chip answers" : "absent (no chip answers)");
        found.push_back({{"bank", b}, {"present", present}});
    }
    c.report["banks"] = found;
    // One silent bank says nothing about the bus, so the hint needs at least two. This case fails
    // even with scan_all, whereas 3 absent out of 8 passes with it.
    if (absent == c.o.banks.size() && absent > 1) {
        std::fprintf(c.text, "no bank answers: the bus may be stuck (SDA or SCL held low), or no chip is in place\n");
        return kFail;
    }
    // Banks named on the command line are expected to hold a chip.
    return absent > 0 && !c.o.scan_all ? kFail : kOk;
}

double plan_of_scan(const Options &o, const BoardModel &m, std::string &what) {
    double t = 0;
    for (int b : o.banks) {
        t += predict(select_bank_steps(b), m) + predict(dump_steps(0, 0), m, b, 0, 0);
    }
    what = "scan of " + std::to_string(o.banks.size()) + " bank(s)";
    return t;
}

} // namespace tolvenor::eeprom
