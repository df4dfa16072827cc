// tolvenor-sim's command line on arbitrary arguments (the input split at zero
// bytes). Each outcome is one of three: options to run with, within the
// documented ranges; help on standard output; or exit code 2 with exactly one
// line on standard error.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::vector<std::string> args{"tolvenor-sim"};
    std::string current;
    for (std::size_t i = 0; i < size && args.size() < 24; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty()) {
        args.push_back(current);
    }
    std::vector<const char *> argv;
    for (const auto &a : args) {
        argv.push_back(a.c_str());
    }

    const tolvenor::cli::Defaults defaults{"/firmware/Tolvenor.elf", "/state/tolvenor/eeprom"};
    std::ostringstream out;
    std::ostringstream err;
    const auto outcome = tolvenor::cli::parse_options(static_cast<int>(argv.size()), argv.data(), defaults, out, err);

    const std::string e = err.str();
    if (outcome.options) {
        const auto &o = *outcome.options;
        FUZZ_CHECK(outcome.exit_code == 0 && e.empty(), "options with exit %d and \"%s\"", outcome.exit_code,
                   e.c_str());
        FUZZ_CHECK(!o.image.empty(), "no image");
        FUZZ_CHECK(o.twr_ms >= 0.0 && o.twr_ms <= 1000.0, "--twr %g", o.twr_ms);
        FUZZ_CHECK(!o.speed || (*o.speed >= 0.0 && *o.speed <= 1000.0), "--speed %g", *o.speed);
        FUZZ_CHECK(o.quiet_ms >= 0.001 && o.quiet_ms <= 600000.0, "--quiet %g", o.quiet_ms);
        FUZZ_CHECK(!o.eeprom_dir || !o.eeprom_dir->empty(), "empty --eeprom-dir");
    } else if (outcome.exit_code == 0) {
        FUZZ_CHECK(!out.str().empty() && e.empty(), "neither options nor help");
    } else {
        FUZZ_CHECK(outcome.exit_code == 2, "exit code %d", outcome.exit_code);
        // One line, unless an argument quoted in it holds a line break itself.
        bool breaks_in_args = false;
        for (const auto &a : args) {
            breaks_in_args = breaks_in_args || a.find('\n') != std::string::npos;
        }
        const bool one_line = e.size() > 1 && e.back() == '\n' && (breaks_in_args || e.find('\n') == e.size() - 1);
        FUZZ_CHECK(one_line && e.rfind("tolvenor-sim: ", 0) == 0, "refusal \"%s\"", e.c_str());
    }
    return 0;
}
