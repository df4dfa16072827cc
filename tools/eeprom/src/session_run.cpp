/*
 * Runs one command against a board or the simulator and turns the outcome into an exit status and
 * a JSON report. run_on_bench() opens the link, wraps it in a trace if asked, and hands it to
 * run_on_link(), which attaches the menu client before the command runs. Failures arrive there as
 * exceptions, each mapped to a status; the code after the handlers then adds timings and counts to
 * the report whether the job succeeded or not. print_plan() only asks the command for its
 * predicted time and needs no link.
 */
#include "session_run.h"

#include <chrono>
#include <memory>

#include "board_reset.h"
#include "commands/commands.h"
#include "link.h"
#include "trace_link.h"

namespace tolvenor::eeprom {

namespace {

std::unique_ptr<Link> open_link(const Options &o) {
    // A serial port wins over TCP, and the simulator is used when neither is given. The reset is
    // run only together with a port.
    if (!o.port.empty() && o.reset) {
        // Opened first, so that the banner is not missed.
        auto link = open_serial_port(o.port);
        if (const auto done = run_reset(reset_command("openocd")); !done) {
            throw LinkError(done.error());
        }
        // The wrapper tells the client that the board has just restarted, so that it waits for the
        // banner instead of typing keys into the console.
        return restarted(std::move(link));
    }
    if (!o.port.empty()) {
        return open_serial_port(o.port);
    }
    if (!o.tcp.empty()) {
        return open_tcp(o.tcp);
    }
    return spawn_simulator(o.sim_program.empty() ? default_simulator_path() : o.sim_program, o.sim_args);
}

} // namespace

int print_plan(const Command &command, const Options &o, const BoardModel &model, nlohmann::json &report) {
    std::string what;
    const double t = command.plan(o, model, what);
    std::printf("%s: %s of board time (%.1f s) at 115200 baud, %.1f ms write cycles, 100 kHz bus\n", what.c_str(),
                fmt_seconds(t).c_str(), t, o.twr_ms);
    report["plan_seconds"] = t;
    report["plan"] = what;
    return kOk;
}

int run_on_bench(const Command &command, const Options &o, const BoardModel &model, const std::atomic<int> &cancel,
                 nlohmann::json &report) {
    std::unique_ptr<Link> link;
    try {
        link = open_link(o);
        if (!o.trace_path.empty()) {
            link = trace_link(std::move(link), o.trace_path);
        }
    } catch (const std::exception &e) {
        // Nothing has run yet, so the report gets the error alone, without the timings and counts
        // that run_on_link() adds.
        std::fprintf(stderr, "tolvenor-eeprom: %s\n", e.what());
        report["error"] = e.what();
        return kError;
    }
    return run_on_link(command, o, *link, model, cancel, report);
}

int run_on_link(const Command &command, const Options &o, Link &link, const BoardModel &model,
                const std::atomic<int> &cancel, nlohmann::json &report) {
    const auto t0 = Clock::now();
    // When the command's data goes to stdout, its text moves to stderr so that the two do not mix
    // in a pipe.
    std::FILE *text = o.out && o.out->kind == OutputFile::Kind::Stdout ? stderr : stdout;
    Progress progress(Progress::mode_for_stderr(o.quiet));
    int status = kOk;
    report["link"] = link.describe();
    MenuClient client(link, ClientTiming::for_link(link));
    Session s{client, progress, model, &cancel};
    client.on_event = [&s](const std::string &e) { s.event(e); };
    // Set before attach() as well, so that job_seconds still has a starting point if attaching
    // throws.
    Clock::time_point job_start = Clock::now();
    try {
        client.attach();
        job_start = Clock::now(); // the job itself, without the simulator's start-up
        Context c{o, &s, report, text};
        // Handlers are tried in order, so the specific ones must stay ahead of std::exception.
        // Each calls finish() before printing, which ends an active bar with a newline and keeps
        // the message off its line.
        status = command.run(c);
    } catch (const Interrupted &) {
        progress.finish();
        std::fprintf(stderr, "tolvenor-eeprom: interrupted; the board is at its menu\n");
        status = kInterrupted;
    } catch (const NoChip &e) {
        progress.finish();
        std::fprintf(text, "%s; stopped there\n", e.what());
        report["error"] = e.what();
        status = kFail;
    } catch (const BoardReset &e) {
        progress.finish();
        std::fprintf(stderr, "tolvenor-eeprom: %s; the job stopped there (the board is at its menu again)\n", e.what());
        report["error"] = e.what();
        status = kError;
    } catch (const std::exception &e) {
        progress.finish();
        // An error that comes after a cancel request counts as an interruption, not as a plain
        // error.
        std::fprintf(stderr, "tolvenor-eeprom: %s%s\n", e.what(), cancel.load() > 0 ? " (after Ctrl-C)" : "");
        report["error"] = e.what();
        status = cancel.load() > 0 ? kInterrupted : kError;
    }
    const auto &changes = client.unasked_changes();
    if (!changes.empty()) {
        auto list = nlohmann::json::array();
        for (const auto &ch : changes) {
            std::fprintf(stderr,
                         "tolvenor-eeprom: the console changed a byte to leave the question it was left at: %s\n",
                         to_string(ch).c_str());
            list.push_back({{"bank", ch.bank}, {"address", ch.address}, {"value", ch.value}});
        }
        report["unasked_changes"] = list;
        // A command that promises to change nothing must not report success once a byte has
        // changed, even if its own job went well. An interruption keeps its own status.
        if (command.read_only && status != kInterrupted) {
            status = kError;
        }
    }
    report["job_seconds"] = std::chrono::duration<double>(Clock::now() - job_start).count();
    report["wall_seconds"] = std::chrono::duration<double>(Clock::now() - t0).count();
    report["events"] = s.events;
    report["resyncs"] = client.resyncs();
    const BoardWork &w = client.work();
    // What the job cost a real bench: every character both ways, write cycles, dump pauses.
    report["board_seconds"] = board_seconds(w, model);
    report["line"] = {
        {"keys", w.keys},     {"heard", w.heard},  {"byte_writes", w.byte_writes}, {"bank_erases", w.bank_erases},
        {"dumped", w.dumped}, {"unread", w.unread}};
    return status;
}

} // namespace tolvenor::eeprom
