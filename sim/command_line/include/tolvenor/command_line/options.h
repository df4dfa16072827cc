// The command lines of the bench's helper programs, in tolvenor-sim's
// style: --help prints the help and ends with status 0; an unknown option
// or a bad value is one line on stderr and status 2.
#pragma once

#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace tolvenor::command_line {

// A whole number written in decimal. On its own CLI11 reads numbers with
// strtoull's base 0: "010" is eight, "0x10" sixteen, and "-1" a huge
// unsigned value, and a number past 2^64 - 1 saturates. The text is handed on
// without leading zeros, so the number is read as written.
inline CLI::Validator decimal() {
    return CLI::Validator(
        [](std::string &text) -> std::string {
            if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
                return "expected a whole number in decimal digits, got '" + text + "'";
            }
            std::uint64_t value = 0; // strtoull would saturate silently
            if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc{}) {
                return "'" + text + "' is too large";
            }
            text = std::to_string(value);
            return {};
        },
        "", "decimal");
}

// Parses the command line of `app`. Returns the status to end with when the
// program should not run (after --help, or for a bad command line).
inline std::optional<int> parse(CLI::App &app, int argc, char **argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError &e) {
        std::cerr << app.get_name() << ": " << e.what() << " (see --help)\n";
        return 2;
    }
    return std::nullopt;
}

} // namespace tolvenor::command_line
