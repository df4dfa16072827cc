// How fast the bench runs the real image: for each workload, virtual time
// simulated per second of wall time (goal: 100 or more), best and median of
// several runs, with the host instructions a run takes (a figure the load of
// the machine does not change) and the share of guest instructions skipped.
// A reference line shows the bank erase's page transfers alone. The idle
// workload is the other way round: the host's CPU time per second that
// tolvenor-sim takes at speed 1 while the board waits at its menu, and at
// speed 0 (as tolvenor-eeprom --sim runs it) as a reference.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host_instructions.h"
#include "idle_cost.h"
#include "tolvenor/command_line/options.h"
#include "tolvenor/mcu/bench.h"

using tolvenor::bench::HostInstructions;
using tolvenor::devices::Nanos;
using tolvenor::mcu::Bench;
using tolvenor::mcu::BenchOptions;
using tolvenor::mcu::MachineStats;
using namespace tolvenor::devices;

namespace {

constexpr double kGoal = 100; // times real time
constexpr int kDefaultRuns = 7;
constexpr double kIdleGoal = 0.01; // of a core, at kIdleGoalSpeed
constexpr const char *kIdleGoalSpeed = "1";
constexpr auto kIdleWindow = std::chrono::seconds(1);
constexpr const char *kIdleName = "idle at menu";

// What one run of a workload added to each counter, not the bench's totals: measure() subtracts
// the readings before the work from those after it, so the preparation is left out.
struct Figure {
    Nanos virtual_time;
    double wall_seconds;
    std::optional<std::uint64_t> host_instructions;
    std::uint64_t instructions; // guest
    MachineStats stats;         // counted during the workload
};

// Runs `work` on `bench` and measures it (kept out of line: callgrind counts it
// with --toggle-collect='*measure*').
[[gnu::noinline]] Figure measure(Bench &bench, const HostInstructions &counter,
                                 const std::function<void(Bench &)> &work) {
    // The bench's own figures are read first and the wall clock last, and after the work the wall
    // clock is read first again, so that taking the snapshots does not count as simulation time.
    const Nanos v0 = bench.now();
    const std::uint64_t i0 = bench.instructions();
    // This must be a copy: machine_stats() returns a reference, which would follow the counters
    // during the work and make the differences below zero. After the work nothing more runs, so s1
    // can stay a reference.
    const MachineStats s0 = bench.machine_stats();
    const std::optional<std::uint64_t> h0 = counter.read();
    const auto w0 = std::chrono::steady_clock::now();
    work(bench);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    const std::optional<std::uint64_t> h1 = counter.read();
    const MachineStats &s1 = bench.machine_stats();
    // The fields are filled by position, so this order has to follow the declaration of
    // MachineStats.
    const MachineStats ds{s1.slices - s0.slices, s1.exceptions - s0.exceptions, s1.skips - s0.skips,
                          s1.skipped_instructions - s0.skipped_instructions, s1.failed_checks - s0.failed_checks};
    std::optional<std::uint64_t> host;
    // A difference needs both readings; if either failed, the run has no host figure rather than a
    // wrong one.
    if (h0 && h1) {
        host = *h1 - *h0;
    }
    return {bench.now() - v0, wall, host, bench.instructions() - i0, ds};
}

// Sends the keys one by one, each after the bench has answered the one before and then been quiet
// for 30 ms. A key's wait ends after 20 s of virtual time at the latest, and the next key then
// follows anyway.
void type_and_wait(Bench &b, const std::string &keys) {
    for (char k : keys) {
        b.type(std::string(1, k));
        b.run_until_quiet(30_ms, 20'000_ms);
    }
}

// The first step runs to an absolute virtual time, the second waits relative to it. With a clock
// starting at 0 the boot ends between 1020 ms (nothing happens after the first second) and 1500 ms
// (never quiet).
void boot(Bench &b) {
    b.run_until(1'000_ms);
    b.run_until_quiet(20_ms, 500_ms);
}

void bank0_selected(Bench &b) {
    boot(b);
    type_and_wait(b, "10");
}

// The final 30 ms of quiet belong to the work, so they count in the virtual time of the figure.
void erase_bank(Bench &b) { type_and_wait(b, "2"); }

// One line of the report. main() runs prepare outside the measurement and work inside it, both on
// the same bench, so work can rely on the state prepare left.
struct Workload {
    const char *name;
    std::function<void(Bench &)> prepare; // brings a fresh bench to the workload's start
    std::function<void(Bench &)> work;
    // A reference: a variant that shows where the time of a workload goes,
    // printed without the goal's verdict.
    bool reference = false;
    // Starts at the bench's own default, so only a workload that names another value changes the
    // chips' timing.
    Nanos write_cycle = BenchOptions{}.write_cycle;
};

// Built once, on the first call, and never changed: main() keeps pointers to the elements, which a
// growing vector would invalidate.
const std::vector<Workload> &workloads() {
    static const std::vector<Workload> all{
        {"boot to menu", [](Bench &) {}, boot},
        {"bank erase", bank0_selected, erase_bank},
        {"dump 0..1023",
         [](Bench &b) {
             boot(b);
             type_and_wait(b, "102");
         },
         [](Bench &b) { type_and_wait(b, "50\r1023\r"); }},
        // The bank erase with chips whose write cycle ends at once: its 256
        // page transfers without the acknowledge polling between them.
        {"page writes", bank0_selected, erase_bank, true, 0},
    };
    return all;
}

// Virtual seconds per wall second: 2,000,000,000 ns simulated in 0.01 s give 200. The wall time
// must not be zero.
double ratio(Nanos virtual_time, double wall_seconds) { return static_cast<double>(virtual_time) / 1e9 / wall_seconds; }

// Sorts its own copy, so the caller's order stays. An even count gives the upper of the two middle
// values: of four, the one at index 2. The vector must not be empty.
template <typename T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void print(const Workload &w, const std::vector<Figure> &runs) {
    std::vector<double> walls;
    std::vector<std::uint64_t> hosts;
    for (const Figure &f : runs) {
        walls.push_back(f.wall_seconds);
        if (f.host_instructions) {
            hosts.push_back(*f.host_instructions);
        }
    }
    const Figure &f = runs.front(); // virtual figures are the same in every run
    const double best = *std::min_element(walls.begin(), walls.end()), mid = median(walls);
    char host[48] = "n/a";
    // The host figure appears only if every run has one, so its median covers the same runs as the
    // wall times; otherwise n/a stays.
    if (hosts.size() == runs.size()) {
        std::snprintf(host, sizeof host, "%.1f M (median)", static_cast<double>(median(hosts)) / 1e6);
    }
    // The verdict goes by the best run, the one least disturbed by the machine's load: 2500 ms
    // virtual in 20 ms of wall time is 125x and ok, in 30 ms it is 83.3x and SLOW.
    std::printf("%-14s %8.1f ms virtual  best %7.1f ms %7.1fx  median %7.1f ms %7.1fx  %s  host instructions %s\n",
                w.name, static_cast<double>(f.virtual_time) / 1e6, best * 1e3, ratio(f.virtual_time, best), mid * 1e3,
                ratio(f.virtual_time, mid),
                w.reference                            ? "ref "
                : ratio(f.virtual_time, best) >= kGoal ? "ok  "
                                                       : "SLOW",
                host);
    const auto &s = f.stats;
    // A workload that executed no guest instruction shows 0 % instead of dividing by zero.
    const double skipped =
        f.instructions ? 100.0 * static_cast<double>(s.skipped_instructions) / static_cast<double>(f.instructions)
                       : 0.0;
    std::printf("%-14s %llu guest instructions, %.1f%% skipped in %llu loops; candidates that did work %llu, "
                "engine runs %llu, exceptions %llu (%zu runs)\n",
                "", static_cast<unsigned long long>(f.instructions), skipped, static_cast<unsigned long long>(s.skips),
                static_cast<unsigned long long>(s.failed_checks), static_cast<unsigned long long>(s.slices),
                static_cast<unsigned long long>(s.exceptions), runs.size());
}

// An idle workload's line: CPU time per second of wall time, best and median
// over the windows; the goal's verdict at speed 1 only.
void print_idle(const std::string &speed, const tolvenor::bench::IdleCost &cost) {
    const double best = *std::min_element(cost.cpu_per_second.begin(), cost.cpu_per_second.end());
    const double mid = median(cost.cpu_per_second);
    std::printf("%-14s speed %s, %zu s: CPU best %6.2f ms per s (%.2f%% of a core)  median %6.2f ms per s (%.2f%%)",
                kIdleName, speed.c_str(), cost.cpu_per_second.size(), best * 1e3, best * 100, mid * 1e3, mid * 100);
    if (speed == kIdleGoalSpeed) {
        std::printf("  %s  goal under %.0f%%\n", best < kIdleGoal ? "ok  " : "BUSY", kIdleGoal * 100);
    } else {
        std::printf("  ref\n");
    }
}

} // namespace

int main(int argc, char **argv) {
    BenchOptions options;
    options.image = TOLVENOR_FIRMWARE_ELF;
    std::string only;
    std::string sim = tolvenor::bench::sim_beside_this_program();
    int runs = kDefaultRuns;
    CLI::App app{"tolvenor-speed: how fast the simulated bench runs the real image. For each workload (boot to\n"
                 "menu, bank erase, dump 0..1023, and the erase's page writes alone as a reference) it prints the\n"
                 "virtual time simulated per second of wall time, best and median of several runs on fresh\n"
                 "benches, the guest instructions and the share skipped as idle polling. Last, 'idle at menu':\n"
                 "tolvenor-sim at speed 1 on a pseudo-terminal, left at its menu, and the host's CPU time it\n"
                 "takes per second (one window of a second per run); then the same at speed 0, as\n"
                 "tolvenor-eeprom --sim runs it, as a reference.\n\n"
                 "Examples:\n  tolvenor-speed\n  tolvenor-speed --only erase --runs 1\n  tolvenor-speed --only idle",
                 "tolvenor-speed"};
    app.get_formatter()->column_width(22);
    app.add_option("IMAGE", options.image, "Firmware ELF to measure")
        ->check(CLI::ExistingFile.description(""))
        ->default_str(options.image)
        ->type_name("FILE");
    app.add_option("--only", only, "Measure only the workloads whose name holds TEXT. Example: --only erase")
        ->type_name("TEXT");
    app.add_option("--runs", runs, "Runs of each workload, each on a fresh bench (1 to 1000). Example: --runs 3")
        ->transform(tolvenor::command_line::decimal())
        ->check(CLI::Range(1, 1000).description(""))
        ->default_str(std::to_string(kDefaultRuns))
        ->type_name("N");
    app.add_option("--sim", sim, "The tolvenor-sim the idle workload runs. Example: --sim /tmp/old/tolvenor-sim")
        ->check(CLI::ExistingFile.description(""))
        ->default_str("the one beside this program")
        ->type_name("FILE");
    if (const auto status = tolvenor::command_line::parse(app, argc, argv)) {
        return *status;
    }
    std::vector<const Workload *> chosen;
    for (const Workload &w : workloads()) {
        if (std::string(w.name).find(only) != std::string::npos) {
            chosen.push_back(&w);
        }
    }
    const bool idle = std::string(kIdleName).find(only) != std::string::npos;
    if (chosen.empty() && !idle) {
        std::string names;
        for (const Workload &w : workloads()) {
            names += std::string(names.empty() ? "" : ", ") + w.name;
        }
        names += std::string(", ") + kIdleName;
        std::fprintf(stderr, "tolvenor-speed: no workload's name holds '%s' (workloads: %s)\n", only.c_str(),
                     names.c_str());
        return 2;
    }
    try {
        Bench probe(options); // an image the bench cannot run is bad input, refused before any figure
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tolvenor-speed: %s\n", e.what());
        return 2;
    }
    const HostInstructions counter;
    try {
        for (const Workload *w : chosen) {
            std::vector<Figure> figures;
            BenchOptions run_options = options;
            run_options.write_cycle = w->write_cycle;
            for (int i = 0; i < runs; ++i) {
                Bench bench(run_options);
                w->prepare(bench);
                figures.push_back(measure(bench, counter, w->work));
            }
            print(*w, figures);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tolvenor-speed: %s\n", e.what());
        return 1;
    }
    // Speed 1 as `make run` leaves a bench; speed 0 as tolvenor-eeprom --sim does.
    for (const std::string &speed : idle ? std::vector<std::string>{kIdleGoalSpeed, "0"} : std::vector<std::string>{}) {
        const auto cost = tolvenor::bench::measure_idle(sim, options.image, speed, runs, kIdleWindow);
        if (const auto *why = std::get_if<std::string>(&cost)) {
            std::fprintf(stderr, "tolvenor-speed: %s: %s\n", kIdleName, why->c_str());
            return 1;
        }
        print_idle(speed, std::get<tolvenor::bench::IdleCost>(cost));
    }
    if (!counter.available() && !chosen.empty()) {
        std::printf("host instructions n/a: this machine has no user-space instruction counter (perf_event_open). "
                    "Count one workload with\n  valgrind --tool=callgrind --toggle-collect='*measure*' "
                    "./build/host/tolvenor-speed --only erase --runs 1\n(the 'Collected' line).\n");
    }
    return 0;
}
