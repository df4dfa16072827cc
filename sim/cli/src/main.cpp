// tolvenor-sim: the Tolvenor firmware image on the simulated bench, with its
// console on this terminal, a pseudo-terminal or a local TCP port.
//
// Exit status: 0 at the end of a piped session or after Ctrl-]; 2 for bad
// input (options, image, chip files, port), before anything is changed;
// 1 when the board never spoke to a pipe or a chip file could not be
// written; 128 + the signal number after SIGINT, SIGTERM or SIGHUP.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <unistd.h>

#include "bank_files.h"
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
    f.serial_bytes_in = bench.serial_input().size();
    f.serial_bytes_out = bench.serial_output().size();
    const auto &led = bench.led_history();
    for (std::size_t i = 1; i < led.size(); ++i) f.led_toggles += led[i].level != led[i - 1].level ? 1 : 0;
    for (const auto &r : bench.reports()) f.strict_reports.push_back(r.text);
    for (int s = 0; s < tolvenor::devices::kChipSockets; ++s) {
        if (const auto *chip = bench.chip(s)) {
            const auto &st = chip->stats();
            f.chips[static_cast<std::size_t>(s)] = {true, st.page_writes, st.byte_writes, st.reads, st.probes, st.nacks};
        }
    }
    return f;
}

} // namespace

int main(int argc, char **argv) {
    const auto wall_start = std::chrono::steady_clock::now();
    const ParseOutcome parsed = parse_options(argc, argv, {TOLVENOR_DEFAULT_IMAGE, default_eeprom_dir()}, std::cout, std::cerr);
    if (!parsed.options) return parsed.exit_code;
    const Options &o = *parsed.options;

    if (auto why = check_image(o.image)) return bad_input(*why);
    const bool piped = o.serial == SerialMode::Stdio && ::isatty(STDIN_FILENO) == 0;
    const double speed = o.speed.value_or(piped ? 0.0 : 1.0);

    // The report's folder is checked before anything lasting is touched.
    if (!o.report.empty()) {
        std::ofstream probe(o.report + ".tmp");
        if (!probe) return bad_input("cannot write report " + o.report);
        probe.close();
        std::remove((o.report + ".tmp").c_str());
    }
    std::unique_ptr<SerialLink> link;
    std::string error;
    if (o.serial == SerialMode::Pty) link = make_pty_link(error);
    if (o.serial == SerialMode::Tcp) link = make_tcp_link(o.tcp_port, error);
    if (!error.empty()) return bad_input(error);

    tolvenor::mcu::BenchOptions bo;
    bo.image = o.image;
    bo.chips = o.chips;
    bo.write_cycle = static_cast<Nanos>(o.twr_ms * 1e6);
    bo.terminal_baud = o.baud;
    bo.skip_polling = o.skip_polling;
    std::unique_ptr<Bench> bench;
    try {
        bench = std::make_unique<Bench>(bo);
    } catch (const std::exception &e) {
        return bad_input(e.what());
    }

    BankFiles files;
    if (o.eeprom_dir) {
        if (auto why = files.open(*o.eeprom_dir, o.chips)) return bad_input(*why);
    }
    // Last of the checks, so a refused run leaves an earlier trace in place.
    std::ofstream vcd_file;
    if (!o.trace_vcd.empty()) {
        vcd_file.open(o.trace_vcd, std::ios::binary | std::ios::trunc);
        if (!vcd_file) return bad_input("cannot write trace " + o.trace_vcd);
    }

    bool persist_failed = false;
    for (int s = 0; s < tolvenor::devices::kChipSockets; ++s) {
        auto *chip = bench->chip(s);
        if (chip == nullptr || !files.has(s)) continue;
        chip->load(files.initial(s));
        chip->on_committed([&files, &persist_failed, s](std::uint16_t first, std::span<const std::uint8_t> bytes) {
            if (auto why = files.write(s, first, bytes); why && !persist_failed) {
                persist_failed = true;
                std::cerr << "tolvenor-sim: " << *why << "\r\n";
            }
        });
    }

    install_signal_handlers();
    std::unique_ptr<VcdTrace> trace;
    if (vcd_file.is_open()) trace = std::make_unique<VcdTrace>(vcd_file, bench->led());

    if (!link && !piped) link = make_terminal_link();
    LedDisplay led_mode = o.led;
    if (led_mode == LedDisplay::Auto) {
        led_mode = ::isatty(STDERR_FILENO) == 0 ? LedDisplay::None
                 : o.serial == SerialMode::Stdio ? (piped ? LedDisplay::None : LedDisplay::Title)
                                                 : LedDisplay::Status;
    }
    LedView led(led_mode, STDERR_FILENO);

    int status = 0;
    std::string failure;
    try {
        if (piped) {
            Watch watch(*bench, [](std::string_view bytes) { write_all(STDOUT_FILENO, bytes); }, trace.get(), &led);
            status = run_piped(*bench, watch, speed, static_cast<Nanos>(o.quiet_ms * 1e6));
            watch.finish();
        } else {
            SerialLink &l = *link;
            Watch watch(*bench, [&l](std::string_view bytes) { l.send(bytes); }, trace.get(), &led);
            status = run_interactive(*bench, l, watch, speed);
            watch.finish();
        }
    } catch (const std::exception &e) {
        // The simulator itself gave up: say so, and still leave the terminal,
        // the trace and the report in order.
        failure = e.what();
        status = 1;
    }
    link.reset(); // puts the terminal back before anything more is printed
    led.close();
    restore_terminal();
    if (!failure.empty()) std::cerr << "tolvenor-sim: the simulation stopped: " << failure << '\n';
    if (trace) trace->finish(bench->now());

    if (const auto where = bench->stuck_in()) std::cerr << "tolvenor-sim: the processor is stuck in " << *where << '\n';
    const auto &reports = bench->reports();
    if (!reports.empty()) {
        std::cerr << "tolvenor-sim: " << reports.size() << " strict report(s); first: " << reports.front().text << '\n';
    }
    if (trace && trace->late_edges() > 0) {
        std::cerr << "tolvenor-sim: " << trace->late_edges() << " trace edge(s) arrived late and were written late\n";
    }
    if (!o.report.empty()) {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        if (auto why = write_report(o.report, figures_of(*bench, wall))) {
            std::cerr << "tolvenor-sim: " << *why << '\n';
            if (status == 0) status = 1;
        }
    }
    if (persist_failed && status == 0) status = 1;
    return status;
}
