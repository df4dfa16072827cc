// `monitor ...` commands (qRcmd): a table the program fills; `help` is
// built in and lists the table.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tolvenor::gdb {

class MonitorCommands {
public:
    // Gets the words after the command name; returns the text GDB prints.
    using Handler = std::function<std::string(std::string_view args)>;

    // A later registration under the same name replaces the earlier one.
    void add(std::string name, std::string help, Handler handler);

    // Runs one command line; an unknown command answers with a hint.
    std::string run(std::string_view line) const;

private:
    struct Entry {
        std::string help;
        Handler handler;
    };
    std::string help_text() const;
    std::map<std::string, Entry, std::less<>> commands_;
};

} // namespace tolvenor::gdb
