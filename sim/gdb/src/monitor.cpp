/*
 * Keeps the commands in a map sorted by name and runs a line by splitting it at the first blank
 * into name and arguments; the sorted order is also the order of the help list.
 */
#include "tolvenor/gdb/monitor.h"

#include <algorithm>

namespace tolvenor::gdb {
namespace {

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

} // namespace

void MonitorCommands::add(std::string name, std::string help, Handler handler) {
    commands_.insert_or_assign(std::move(name), Entry{std::move(help), std::move(handler)});
}

std::string MonitorCommands::run(std::string_view line) const {
    line = trim(line);
    const auto space = line.find_first_of(" \t");
    const std::string_view name = line.substr(0, space);
    const std::string_view args = space == std::string_view::npos ? std::string_view{} : trim(line.substr(space));
    // Tested before the table is searched, so an entry added as "help" is listed but not run; an
    // empty line gets the list too.
    if (name.empty() || name == "help") {
        return help_text();
    }
    const auto it = commands_.find(name);
    if (it == commands_.end()) {
        return "unknown monitor command '" + std::string(name) + "' (try 'monitor help')\n";
    }
    return it->second.handler(args);
}

std::string MonitorCommands::help_text() const {
    // Starts at the length of "help", so width - name.size() cannot go below zero. With "reset" as
    // the longest name, "help" is padded by 5 - 4 + 2 = 3 spaces.
    std::size_t width = 4;
    for (const auto &[name, entry] : commands_) {
        width = std::max(width, name.size());
    }
    auto line = [width](std::string_view name, std::string_view help) {
        return "  " + std::string(name) + std::string(width - name.size() + 2, ' ') + std::string(help) + "\n";
    };
    std::string text = "monitor commands:\n" + line("help", "this list");
    for (const auto &[name, entry] : commands_) {
        text += line(name, entry.help);
    }
    return text;
}

} // namespace tolvenor::gdb
