// tolvenor-sim: the Tolvenor firmware image on the simulated bench, with its
// console on this terminal, a pseudo-terminal or a local TCP port.
//
// Exit status: 0 at the end of a piped session or after Ctrl-]; 2 for bad
// input (options, image, chip files, port), before anything is changed;
// 1 when the board never spoke to a pipe or a chip file, the report, the
// trace or standard output could not be written; 128 + the signal number
// after SIGINT, SIGTERM or SIGHUP.
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

#include "bank_files.h"
#include "debug_monitor.h"
#include "image_check.h"
#include "options.h"
#include "run_report.h"
#include "serial_link.h"
#include "session.h"
#include "terminal.h"
#include "vcd_trace.h"

#ifndef TOLVENOR_DEFAULT_IMAGE
#define TOLVENOR_DEFAULT_IMAGE "build/firmware/Tolvenor.elf"
#endif

using namespace tolvenor::cli;

namespace {

int bad_input(const std::string &why) {
    std::cerr << "tolvenor-sim: " << why << '\n';
    return 2;
}

RunFigures figures_of(Bench &bench, double wall_seconds) {
    RunFigures f;
    f.virtual_seconds = static_cast<double>(bench.now()) / 1e9;
    f.wall_seconds = wall_seconds;
    f.instructions = bench.instructions();
    const auto seen = bench.history_stats();
    f.serial_bytes_in = seen.serial_in;
    f.serial_bytes_out = seen.serial_out;
    f.led_toggles = seen.led_toggles;
    for (const auto &r : bench.reports()) {
        const bool advisory = r.kind == tolvenor::mcu::ReportKind::OutsideConditions;
        (advisory ? f.outside_conditions : f.strict_reports).push_back(r.text);
    }
    for (std::size_t r = 0; r < tolvenor::devices::kI2cTimingRules; ++r) {
        const auto rule = static_cast<tolvenor::devices::I2cTimingRule>(r);
        f.i2c_minimums.emplace_back(tolvenor::devices::I2cLineTiming::name(rule), bench.i2c_timing().shortest(rule));
    }
    for (int s = 0; s < tolvenor::devices::kChipSockets; ++s) {
        if (const auto *chip = bench.chip(s)) {
            const auto &st = chip->stats();
            f.chips[static_cast<std::size_t>(s)] = {true,     st.page_writes, st.byte_writes,
                                                    st.reads, st.probes,      st.nacks};
        }
    }
    for (const auto &x : bench.fault_outcomes()) {
        f.faults.push_back({tolvenor::mcu::fault_text(x.fault), x.struck, x.what});
    }
    return f;
}

tolvenor::mcu::BenchOptions bench_options(const Options &o) {
    tolvenor::mcu::BenchOptions bo;
    bo.image = o.image;
    bo.chips = o.chips;
    bo.write_cycle = static_cast<Nanos>(o.twr_ms * 1e6);
    bo.terminal_baud = o.baud;
    bo.skip_polling = o.skip_polling;
    bo.history = tolvenor::mcu::History::None; // the Watch takes everything as it happens
    bo.fault_seed = o.seed;
    return bo;
}

// What each socket holds over the run: a chip that an insert fault puts in
// later is of its socket's kind, or the bench's own. It must find its bus
// addresses free, and is backed by its file too.
Result<ChipSockets> sockets_over_the_run(const Options &o) {
    ChipSockets sockets = o.chips;
    for (const auto &f : o.faults) {
        if (f.kind == tolvenor::mcu::FaultKind::Insert) {
            auto &socket = sockets[static_cast<std::size_t>(f.chip)];
            socket = socket.value_or(tolvenor::devices::kBenchChip);
        }
    }
    if (const auto clash = tolvenor::devices::address_clash(sockets)) {
        return Error{"a chip inserted by --fault cannot share the bus: " + *clash};
    }
    return sockets;
}

// Each chip with a file starts from it and writes every completed write
// cycle back at once; the first write that fails is said once, and fails
// the run.
class ChipPersistence {
public:
    ChipPersistence(BankFiles &files, bool raw_terminal) : files_(files), raw_terminal_(raw_terminal) {}
    ChipPersistence(const ChipPersistence &) = delete;
    ChipPersistence &operator=(const ChipPersistence &) = delete;

    // The chips in their sockets now, and those a fault puts in later.
    void attach(Bench &bench) {
        for (int s = 0; s < tolvenor::devices::kChipSockets; ++s) {
            auto *chip = bench.chip(s);
            if (chip == nullptr || !files_.has(s)) {
                continue;
            }
            chip->load(files_.initial(s));
            back_with_file(s, *chip);
        }
        inserted_ = bench.on_chip_inserted([this](int s, tolvenor::devices::Eeprom24 &chip) {
            if (!files_.has(s)) {
                return;
            }
            std::vector<std::uint8_t> now(files_.size(s));
            if (const Status read = files_.read(s, now); !read) {
                return report(read.error());
            }
            chip.load(now);
            back_with_file(s, chip);
        });
    }
    bool failed() const { return failed_; }

private:
    void report(const std::string &why) {
        if (failed_) {
            return;
        }
        failed_ = true;
        std::cerr << "tolvenor-sim: " << why << (raw_terminal_ ? "\r\n" : "\n");
    }
    // The chip now in socket `s` writes its file (a chip taken out ends its own).
    void back_with_file(int s, tolvenor::devices::Eeprom24 &chip) {
        persisting_.at(static_cast<std::size_t>(s)) =
            chip.on_committed([this, s](std::uint16_t first, std::span<const std::uint8_t> bytes) {
                if (const Status written = files_.write(s, first, bytes); !written) {
                    report(written.error());
                }
            });
    }

    BankFiles &files_;
    bool raw_terminal_;
    bool failed_ = false;
    std::array<tolvenor::devices::Subscription, tolvenor::devices::kChipSockets> persisting_;
    tolvenor::devices::Subscription inserted_;
};

// --gdb: the debugger's port onto the bench and its server, listening
// before any output so that scripts/debug finds the port early.
struct DebugServer {
    std::unique_ptr<tolvenor::mcu::DebugPort> port;
    std::unique_ptr<tolvenor::gdb::GdbServer> server;
    std::optional<Debugger> debugger;
};

Status serve_debugger(const Options &o, Bench &bench, TypeAhead &ahead, DebugServer &out) {
    if (!o.gdb_port) {
        return {};
    }
    out.port = std::make_unique<tolvenor::mcu::DebugPort>(bench, o.gdb_wait);
    std::string error;
    out.server = tolvenor::gdb::GdbServer::listen(*o.gdb_port, *out.port, error);
    if (!out.server) {
        return Error{error};
    }
    add_monitor_commands(out.server->monitor(), bench, ahead);
    std::cerr << "tolvenor-sim: " << out.server->announcement() << std::endl;
    out.debugger.emplace(Debugger{*out.server, *out.port});
    return {};
}

LedDisplay led_display(const Options &o, bool piped) {
    if (o.led != LedDisplay::Auto) {
        return o.led;
    }
    return ::isatty(STDERR_FILENO) == 0    ? LedDisplay::None
           : o.serial == SerialMode::Stdio ? (piped ? LedDisplay::None : LedDisplay::Title)
                                           : LedDisplay::Status;
}

// How the session itself ended: its status, why the simulator gave up (if
// it did), and the errno of the first refused write of the transcript.
struct SessionEnd {
    int status = 0;
    std::string failure;
    int stdout_error = 0;
};

SessionEnd run_session(Bench &bench, SerialLink *link, TypeAhead &ahead, double speed, Debugger *debugger,
                       VcdTrace *trace, LedView &led, bool raw_terminal) {
    // Fault lines on stderr as they strike.
    auto notice = [&led, raw_terminal](const std::string &line) { led.print_line(line, raw_terminal); };
    SessionEnd end;
    try {
        if (link == nullptr) {
            Watch watch(
                bench,
                [&end](std::string_view bytes) {
                    if (end.stdout_error == 0 && !write_all(STDOUT_FILENO, bytes)) {
                        end.stdout_error = errno != 0 ? errno : EIO;
                    }
                },
                trace, &led, notice);
            end.status = run_piped(bench, watch, ahead, speed, debugger);
            watch.finish();
        } else {
            Watch watch(
                bench, [link](std::string_view bytes) { link->send(bytes); }, trace, &led, notice);
            end.status = run_interactive(bench, *link, watch, ahead, speed, debugger);
            watch.finish();
        }
    } catch (const std::exception &e) {
        // The simulator itself gave up: say so, and still leave the terminal,
        // the trace and the report in order.
        end.failure = e.what();
        end.status = 1;
    }
    return end;
}

// The trace's last edges, and the first write the disk refused, of the
// trace or of the transcript: a failed run, said once each.
void finish_outputs(const Options &o, Bench &bench, VcdTrace *trace, std::ofstream &vcd_file, SessionEnd &end) {
    if (trace) {
        trace->finish(bench.now());
    }
    int trace_error = trace ? trace->write_error() : 0;
    if (vcd_file.is_open()) {
        vcd_file.close();
        if (vcd_file.fail() && trace_error == 0) {
            trace_error = errno != 0 ? errno : EIO;
        }
    }
    auto write_failed = [&end](const std::string &what, int error) {
        std::cerr << "tolvenor-sim: cannot write " << what << ": " << std::strerror(error) << '\n';
        if (end.status == 0) {
            end.status = 1;
        }
    };
    if (trace_error != 0) {
        write_failed("trace " + o.trace_vcd, trace_error);
    }
    if (end.stdout_error != 0) {
        write_failed("standard output", end.stdout_error);
    }
}

// What the run leaves to be said on stderr: a stuck processor, strict
// reports, late trace edges, faults that never struck.
void say_how_the_bench_fared(Bench &bench, const VcdTrace *trace) {
    if (const auto where = bench.stuck_in()) {
        std::cerr << "tolvenor-sim: the processor is stuck in " << *where << '\n';
    }
    // Every report is counted, even past the ones the bench keeps; advisories
    // (outside the documented operating conditions) do not count as strict.
    std::size_t advisories = 0;
    std::optional<std::string_view> first_strict;
    for (const auto &r : bench.reports()) {
        if (r.kind == tolvenor::mcu::ReportKind::OutsideConditions) {
            ++advisories;
        } else if (!first_strict) {
            first_strict = r.text;
        }
    }
    if (first_strict) {
        std::cerr << "tolvenor-sim: " << bench.history_stats().reports - advisories
                  << " strict report(s); first: " << *first_strict << '\n';
    }
    if (trace && trace->late_edges() > 0) {
        std::cerr << "tolvenor-sim: " << trace->late_edges() << " trace edge(s) arrived late and were written late\n";
    }
    // A fault that never struck tested nothing: say so (the run itself went as it went).
    for (const auto &x : bench.fault_outcomes()) {
        if (!x.struck) {
            std::cerr << fault_missed_line(x) << '\n';
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    const auto wall_start = std::chrono::steady_clock::now();
    const ParseOutcome parsed =
        parse_options(argc, argv, {TOLVENOR_DEFAULT_IMAGE, default_eeprom_dir()}, std::cout, std::cerr);
    if (!parsed.options) {
        return parsed.exit_code;
    }
    const Options &o = *parsed.options;

    if (const Status image = check_image(o.image); !image) {
        return bad_input(image.error());
    }
    const bool piped = o.serial == SerialMode::Stdio && ::isatty(STDIN_FILENO) == 0;
    const double speed = o.speed.value_or(piped ? 0.0 : 1.0);
    // This terminal is the console, in raw mode: lines on stderr end in CR LF.
    const bool raw_terminal = o.serial == SerialMode::Stdio && !piped;

    // The report's folder is checked before anything lasting is touched.
    if (!o.report.empty()) {
        if (const Status report = check_report_path(o.report); !report) {
            return bad_input(report.error());
        }
    }
    std::unique_ptr<SerialLink> link;
    if (o.serial != SerialMode::Stdio) {
        auto made = o.serial == SerialMode::Pty ? make_pty_link() : make_tcp_link(o.tcp_port);
        if (!made) {
            return bad_input(made.error());
        }
        link = std::move(*made);
    }
    std::unique_ptr<Bench> bench;
    try {
        bench = std::make_unique<Bench>(bench_options(o));
    } catch (const std::exception &e) {
        return bad_input(e.what());
    }
    const Result<ChipSockets> sockets = sockets_over_the_run(o);
    if (!sockets) {
        return bad_input(sockets.error());
    }
    BankFiles files;
    if (o.eeprom_dir) {
        if (const Status opened = files.open(*o.eeprom_dir, *sockets); !opened) {
            return bad_input(opened.error());
        }
    }
    // Last of the checks, so a refused run leaves an earlier trace in place.
    std::ofstream vcd_file;
    if (!o.trace_vcd.empty()) {
        vcd_file.open(o.trace_vcd, std::ios::binary | std::ios::trunc);
        if (!vcd_file) {
            return bad_input("cannot write trace " + o.trace_vcd);
        }
    }

    ChipPersistence persistence(files, raw_terminal);
    persistence.attach(*bench);
    for (const auto &f : o.faults) {
        bench->add_fault(f);
    }
    TypeAhead ahead(static_cast<Nanos>(o.quiet_ms * 1e6));
    DebugServer debug;
    if (const Status served = serve_debugger(o, *bench, ahead, debug); !served) {
        return bad_input(served.error());
    }

    install_signal_handlers();
    std::unique_ptr<VcdTrace> trace;
    if (vcd_file.is_open()) {
        trace = std::make_unique<VcdTrace>(vcd_file, bench->led());
    }
    if (!link && !piped) {
        link = make_terminal_link();
    }
    LedView led(led_display(o, piped), STDERR_FILENO);
    SessionEnd end = run_session(*bench, piped ? nullptr : link.get(), ahead, speed,
                                 debug.debugger ? &*debug.debugger : nullptr, trace.get(), led, raw_terminal);
    link.reset(); // puts the terminal back before anything more is printed
    led.close();
    restore_terminal();
    if (!end.failure.empty()) {
        std::cerr << "tolvenor-sim: the simulation stopped: " << end.failure << '\n';
    }
    finish_outputs(o, *bench, trace.get(), vcd_file, end);
    say_how_the_bench_fared(*bench, trace.get());
    if (!o.report.empty()) {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        if (const Status written = write_report(o.report, figures_of(*bench, wall)); !written) {
            std::cerr << "tolvenor-sim: " << written.error() << '\n';
            if (end.status == 0) {
                end.status = 1;
            }
        }
    }
    if (persistence.failed() && end.status == 0) {
        end.status = 1;
    }
    return end.status;
}
