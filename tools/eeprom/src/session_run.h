// A command run on the bench: the link opened, the console found at its
// menu, the command's job, and every way it can end told once, in one line
// on stderr, with its exit status.
#pragma once

#include <atomic>

#include "commands/command.h"
#include "link.h"

namespace tolvenor::eeprom {

int run_on_bench(const Command &command, const Options &o, const BoardModel &model, const std::atomic<int> &cancel,
                 nlohmann::json &report);
// The same on a link already open (a scripted board in the tests).
int run_on_link(const Command &command, const Options &o, Link &link, const BoardModel &model,
                const std::atomic<int> &cancel, nlohmann::json &report);
int print_plan(const Command &command, const Options &o, const BoardModel &model, nlohmann::json &report);

} // namespace tolvenor::eeprom
