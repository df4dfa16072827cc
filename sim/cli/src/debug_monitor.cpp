/*
 * Adds three commands to a GDB monitor, each a lambda that takes the text after the command's name
 * and returns the reply to show. They work on the bench and the type-ahead queue through
 * references, so both must outlive the monitor's use of the commands. Malformed chip arguments or
 * an empty text get a usage line back and change nothing.
 */
#include "debug_monitor.h"

#include <cstdio>
#include <string>

#include "tolvenor/devices/chip_kind.h"

namespace tolvenor::cli {

namespace {

const std::string kSockets = "0 to " + std::to_string(devices::kChipSockets - 1);

// "insert N" or "remove N" with N a socket number.
std::string chip_command(mcu::Bench &bench, std::string_view args) {
    // "insert 3" splits at index 6 into "insert" and "3". Without a space the number stays empty,
    // and with two spaces it is " 3"; both fail the length test below.
    const auto space = args.find(' ');
    const std::string_view verb = args.substr(0, space);
    const std::string_view number = space == std::string_view::npos ? std::string_view{} : args.substr(space + 1);
    // The length is tested before number[0] is read, and the bench is called only with a socket in
    // range.
    if ((verb != "insert" && verb != "remove") || number.size() != 1 || number[0] < '0' ||
        number[0] - '0' >= devices::kChipSockets) {
        return "usage: monitor chip insert N | monitor chip remove N (N: socket " + kSockets + ")\n";
    }
    const int socket = number[0] - '0';
    if (verb == "insert") {
        bench.insert_chip(socket);
        return "chip in socket " + std::string(number) + "\n";
    }
    bench.remove_chip(socket);
    return "socket " + std::string(number) + " empty\n";
}

// `\r`, `\n`, `\t` and `\\` as the characters they name, so that a line
// can end with the Enter key.
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        // Any other character after a backslash stands for itself: `\\` gives one backslash and
        // `\q` gives q. The four characters `ls\r` thus become three bytes.
        out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return out;
}

} // namespace

void add_monitor_commands(gdb::MonitorCommands &monitor, mcu::Bench &bench, TypeAhead &ahead) {
    monitor.add("time", "virtual time and instructions run", [&bench](std::string_view) {
        char line[96];
        // now() counts nanoseconds: 1500000000 prints as 1.500000000 s. The casts give the
        // arguments the exact types that %f and %llu require.
        std::snprintf(line, sizeof line, "virtual time %.9f s (%llu ns), %llu instructions\n",
                      static_cast<double>(bench.now()) / 1e9, static_cast<unsigned long long>(bench.now()),
                      static_cast<unsigned long long>(bench.instructions()));
        return std::string(line);
    });
    monitor.add("type",
                "type TEXT on the serial line (\\r is Enter), one byte at a time once the board is quiet, "
                "as piped input is typed",
                [&ahead](std::string_view text) {
                    const std::string bytes = unescape(text);
                    if (bytes.empty()) {
                        return std::string("usage: monitor type TEXT (\\r is Enter)\n");
                    }
                    // Taken before add(), so that "behind" counts only the bytes queued by earlier
                    // input, not the ones just typed.
                    const std::size_t before = ahead.waiting();
                    ahead.add(bytes);
                    // Said plainly: nothing reaches the console while the core is held.
                    char quiet[32];
                    // Nanoseconds to milliseconds; %g drops needless zeros, so 20000000 shows as
                    // "20".
                    std::snprintf(quiet, sizeof quiet, "%g", static_cast<double>(ahead.quiet()) / 1e6);
                    std::string reply = "typed " + std::to_string(bytes.size()) + " byte(s) ahead";
                    if (before > 0) {
                        reply += ", behind " + std::to_string(before) + " still waiting";
                    }
                    return reply + ": the console gets them one at a time, each once the board has been quiet for " +
                           quiet + " ms of virtual time (the first after the banner), while the core runs\n";
                });
    monitor.add("chip", "chip insert N | chip remove N: a chip in or out of socket N (" + kSockets + ")",
                [&bench](std::string_view args) { return chip_command(bench, args); });
}

} // namespace tolvenor::cli
