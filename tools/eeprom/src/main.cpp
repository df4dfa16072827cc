// tolvenor-eeprom: scan, read, write, verify, erase and test whole chips
// through the bench's console menu, on a board or on tolvenor-sim.
//
// Exit status: 0 done (test: every chip PASS); 1 a chip failed (test FAIL or
// ABSENT, verify mismatch, unreadable bytes, a failure the console reported);
// 2 error (bad input, no board, a reply that never came, a byte the console
// changed on its own during a read-only command); 130 after Ctrl-C.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>

#include "commands/command.h"
#include "serve_main.h"
#include "session_run.h"

using namespace tolvenor::eeprom;

namespace {

std::atomic<int> g_cancel{0};
void on_signal(int) { g_cancel.fetch_add(1); }

const char *result_name(int status) {
    switch (status) {
    case kOk: return "pass";
    case kFail: return "fail";
    case kInterrupted: return "interrupted";
    default: return "error";
    }
}

bool write_json(const std::string &path, const nlohmann::json &report) {
    if (path.empty()) {
        return true;
    }
    const auto written = write_file(path, report.dump(2) + "\n");
    if (!written) {
        std::fprintf(stderr, "tolvenor-eeprom: %s\n", written.error().c_str());
    }
    return written.ok();
}

} // namespace

int main(int argc, char **argv) {
    if (const int status = tolvenor::serve::dispatch(argc, argv); status >= 0) {
        return status;
    }
    std::optional<Options> o;
    try {
        o = parse_command_line(argc, argv);
    } catch (const UsageError &e) {
        std::string line = e.what();
        line = line.substr(0, line.find('\n'));
        std::fprintf(stderr, "tolvenor-eeprom: %s\n", line.c_str());
        return kError;
    }
    if (!o) {
        return kOk; // --help
    }
    const Command &command = *find_command(o->command);
    nlohmann::json report{{"tool", "tolvenor-eeprom"}, {"command", o->command}};
    BoardModel model;
    model.write_cycle = o->twr_ms / 1000.0;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    int status = o->plan ? print_plan(command, *o, model, report) : run_on_bench(command, *o, model, g_cancel, report);
    report["result"] = result_name(status);
    if (!write_json(o->json_path, report) && status == kOk) {
        status = kError;
    }
    return status;
}
