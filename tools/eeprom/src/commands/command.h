// The program's commands behind one small interface: each runs its job on a
// session and says what it found, in text and in the JSON report, and can
// tell the board time it needs without a board (--plan).
#pragma once

#include <cstdio>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "jobs.h"

namespace tolvenor::eeprom {

enum Exit { kOk = 0, kFail = 1, kError = 2, kInterrupted = 130 };

struct Context {
    const Options &o;
    Session *s; // none for --plan
    nlohmann::json &report;
    std::FILE *text; // stdout, or stderr while the data goes to stdout
    // write: what the verify read back, for a caller that shows the chip.
    std::vector<std::optional<std::uint8_t>> *read_back = nullptr;
};

struct Command {
    std::string_view name;
    bool read_only; // changes no chip: a byte the console changed on its own is an error
    int (*run)(Context &);
    // The board time, and what it is for ("read of 512 bytes").
    double (*plan)(const Options &, const BoardModel &, std::string &what);
};

const Command *find_command(std::string_view name);

} // namespace tolvenor::eeprom
