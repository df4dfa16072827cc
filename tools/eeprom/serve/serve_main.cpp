/*
 * Recognises the serve and history commands on the command line and runs them, each with its own
 * option parser. dispatch() finds the command word, rebuilds the arguments without it, splits off
 * what follows "--" and passes both parts on. It returns -1 when the command is neither of the
 * two, so that its caller can go on; otherwise it returns the exit code. history_command() only
 * reads the database, while serve_command() fills ServeOptions and hands over to run_server().
 */
#include "serve_main.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "history.h"
#include "server.h"

namespace tolvenor::serve {

using json = nlohmann::json;

namespace {

// The first word that is not an option or an option's value: the command.
int command_index(int argc, char **argv) {
    // Options whose value is the next word, which must not be mistaken for the command: in "--port
    // /dev/ttyACM0 serve" the search skips two words and returns 3. Written as
    // "--port=/dev/ttyACM0" it is a single word and is skipped as such.
    static const std::vector<std::string> with_value{"--port", "--tcp",    "--sim-program", "--json",
                                                     "--twr",  "--listen", "--history"};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            // Words after "--" belong to the simulator, so none of them can be the command.
            return -1;
        }
        if (a.rfind("-", 0) == 0) {
            if (std::find(with_value.begin(), with_value.end(), a) != with_value.end()) {
                ++i;
            }
            continue;
        }
        return i;
    }
    return -1;
}

std::string cell(const json &v) {
    if (v.is_null()) {
        return "-";
    }
    // dump() would put quotes around a string, so strings are taken out as they are.
    return v.is_string() ? v.get<std::string>() : v.dump();
}

int history_command(std::vector<char *> args) {
    CLI::App app{"tolvenor-eeprom history: the jobs tolvenor-eeprom serve ran, newest first"};
    HistoryFilter f;
    std::string bank, path;
    std::int64_t show = 0;
    bool as_json = false;
    app.add_option("--bank", bank, "only this bank 0..7");
    app.add_option("--verdict", f.verdict, "only PASS, FAIL, ABSENT, INTERRUPTED or ERROR");
    app.add_option("--since", f.since, "from this day on, YYYY-MM-DD (UTC)");
    app.add_option("--until", f.until, "up to this day, YYYY-MM-DD (UTC)");
    app.add_option("--limit", f.limit, "at most this many (default 200)")->check(CLI::Range(1, 1000000));
    app.add_option("--show", show, "one job with its whole result, as JSON");
    app.add_flag("--json", as_json, "the list as JSON");
    app.add_option("--history", path, "the history file (default: the state folder's)");
    try {
        app.parse(static_cast<int>(args.size()), args.data());
    } catch (const CLI::ParseError &e) {
        // exit() prints the help or the error and gives the matching exit code; asking for help
        // also arrives here as a ParseError.
        return app.exit(e);
    }
    if (!bank.empty()) {
        // Read as text and checked by hand, so a wrong value gets this program's own message: "12"
        // fails on its length, "8" on its range, and "3" becomes 3.
        if (bank.size() != 1 || bank[0] < '0' || bank[0] > '7') {
            std::cerr << "tolvenor-eeprom: --bank '" << bank << "' is not a bank 0..7\n";
            return 2;
        }
        f.bank = bank[0] - '0';
    }
    try {
        // Opened read-only, so listing never creates a history; a missing file comes back as a
        // HistoryError and exit code 2.
        History h(path.empty() ? History::default_path() : path, true);
        // 0 stands for not given. With --show the filters and --json play no part, as the single
        // job is printed as JSON anyway.
        if (show > 0) {
            const auto j = h.get(show);
            if (!j) {
                std::cerr << "tolvenor-eeprom: no job " << show << " in " << h.path() << '\n';
                return 2;
            }
            std::cout << j->dump(2) << '\n';
            return 0;
        }
        const json list = h.list(f);
        if (as_json) {
            std::cout << list.dump(2) << '\n';
            return 0;
        }
        std::printf("%6s  %-20s  %-7s %4s  %-13s %-11s %6s %9s\n", "job", "started (UTC)", "command", "bank", "range",
                    "verdict", "bad", "seconds");
        for (const auto &r : list) {
            // Jobs without a bank, such as a scan, have no range and show "-"; the others show
            // first:last in decimal.
            const std::string range =
                r["range_first"].is_null() ? "-" : cell(r["range_first"]) + ":" + cell(r["range_last"]);
            std::printf("%6s  %-20s  %-7s %4s  %-13s %-11s %6s %9.2f\n", cell(r["id"]).c_str(),
                        cell(r["started"]).c_str(), cell(r["command"]).c_str(), cell(r["bank"]).c_str(), range.c_str(),
                        cell(r["verdict"]).c_str(), cell(r["bad_cells"]).c_str(), r["seconds"].get<double>());
        }
        if (list.empty()) {
            // Says " match" only when a filter was set, to tell an empty history from a search
            // that found nothing.
            std::printf("(no jobs%s)\n",
                        f.bank || !f.verdict.empty() || !f.since.empty() || !f.until.empty() ? " match" : "");
        }
    } catch (const HistoryError &e) {
        std::cerr << "tolvenor-eeprom: " << e.what() << '\n';
        return 2;
    }
    return 0;
}

int serve_command(std::vector<char *> args, std::vector<std::string> sim_args) {
    CLI::App app{"tolvenor-eeprom serve: the bench in a browser (the page is built into this program)"};
    app.footer("Examples:\n"
               "  tolvenor-eeprom serve --sim -- --chips 0,2,5 --eeprom-dir none\n"
               "  tolvenor-eeprom serve --port /dev/ttyACM0\n"
               "  tolvenor-eeprom serve --port /dev/ttyACM0 --listen 0.0.0.0:8426   (prints a token)");
    ServeOptions o;
    auto *link = app.add_option_group("connection", "where the bench is (exactly one)");
    link->add_option("--port", o.link.port, "a board's serial port (115200 8N1, raw, exclusive)");
    link->add_option("--tcp", o.link.tcp, "HOST:PORT of tolvenor-sim --serial tcp:PORT");
    link->add_flag("--sim", o.link.sim, "start tolvenor-sim (as fast as it goes); its options after --");
    // Applies to the group alone: none or two of --port, --tcp and --sim is a parse error, while
    // the options added to `app` stay optional.
    link->require_option(1);
    app.add_option("--sim-program", o.link.sim_program, "the tolvenor-sim to start (default: beside this program)");
    app.add_option("--listen", o.listen,
                   "ADDRESS[:PORT] to serve on (default 127.0.0.1:" + std::to_string(kDefaultPort) +
                       "; port 0: any free one); any address but loopback needs the token printed at start");
    app.add_option("--history", o.history_path, "the history file (default: the state folder's)");
    try {
        app.parse(static_cast<int>(args.size()), args.data());
    } catch (const CLI::ParseError &e) {
        return app.exit(e);
    }
    // Can be checked only after parsing, when it is known whether --sim was given.
    if (!sim_args.empty() && !o.link.sim) {
        std::cerr << "tolvenor-eeprom: options after -- are for the simulator, and need --sim\n";
        return 2;
    }
    o.link.sim_args = std::move(sim_args);
    return run_server(o);
}

} // namespace

int dispatch(int argc, char **argv) {
    const int at = command_index(argc, argv);
    if (at < 0) {
        return -1;
    }
    const std::string command = argv[at];
    if (command != "serve" && command != "history") {
        return -1;
    }
    // The command's own parser sees every option, wherever it was typed.
    std::vector<char *> args;
    std::vector<std::string> sim_args;
    // args holds a bare pointer into this text, so it is filled before data() is taken and must
    // not change while the parser uses it. It takes the place of argv[0], which the parser skips
    // as the program's name.
    static std::string name;
    name = std::string("tolvenor-eeprom ") + command;
    args.push_back(name.data());
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--") {
            // For "--sim serve -- --chips 0" the parser gets the name and --sim, and sim_args gets
            // --chips and 0.
            sim_args.assign(argv + i + 1, argv + argc);
            break;
        }
        // The command word is left out, since the command's own parser knows only options and
        // would reject it.
        if (i != at) {
            args.push_back(argv[i]);
        }
    }
    if (command == "history") {
        // A bare "--" with nothing after it leaves sim_args empty and is accepted.
        if (!sim_args.empty()) {
            std::cerr << "tolvenor-eeprom: history takes no simulator options\n";
            return 2;
        }
        return history_command(std::move(args));
    }
    return serve_command(std::move(args), std::move(sim_args));
}

} // namespace tolvenor::serve
