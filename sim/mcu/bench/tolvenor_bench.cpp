// How fast the bench runs the real image: for each workload, virtual time
// simulated per second of wall time (goal: 20 or more).
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>

#include "tolvenor/mcu/bench.h"

using tolvenor::mcu::Bench;
using tolvenor::mcu::BenchOptions;
using tolvenor::devices::Nanos;
using namespace tolvenor::devices;

namespace {

// What one workload cost: each field is the difference between a reading after it and one before,
// since one Bench can run several workloads in a row.
struct Figure {
    Nanos virtual_time;
    double wall_seconds;
    std::uint64_t instructions;
    tolvenor::mcu::MachineStats stats; // counted during the workload
};

// Runs `work` on `bench` and measures it.
Figure measure(Bench &bench, const std::function<void(Bench &)> &work) {
    const Nanos v0 = bench.now();
    const std::uint64_t i0 = bench.instructions();
    // Has to be a copy: the counters run on while the workload executes, and this is the value
    // subtracted from them.
    const tolvenor::mcu::MachineStats s0 = bench.machine_stats();
    // The wall clock starts last and is read first after the work, so taking the other readings is
    // not timed.
    const auto w0 = std::chrono::steady_clock::now();
    work(bench);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    const tolvenor::mcu::MachineStats &s1 = bench.machine_stats();
    // Filled by position, so the order of the differences must follow the order of the fields in
    // MachineStats.
    const tolvenor::mcu::MachineStats ds{s1.slices - s0.slices, s1.exceptions - s0.exceptions, s1.skips - s0.skips,
                                         s1.skipped_instructions - s0.skipped_instructions,
                                         s1.failed_checks - s0.failed_checks};
    return {bench.now() - v0, wall, bench.instructions() - i0, ds};
}

void print(const char *name, const Figure &f) {
    // Virtual nanoseconds become seconds first: 2e9 ns simulated in 0.05 s of wall time gives 40x
    // and "ok", in 0.2 s 10x and "SLOW". The label is only printed; the exit code does not depend
    // on it.
    const double ratio = static_cast<double>(f.virtual_time) / 1e9 / f.wall_seconds;
    std::printf("%-22s %9.1f ms virtual  %8.1f ms wall  %7.1fx real time  %s  (%llu instructions)\n", name,
                static_cast<double>(f.virtual_time) / 1e6, f.wall_seconds * 1e3, ratio, ratio >= 20 ? "ok  " : "SLOW",
                static_cast<unsigned long long>(f.instructions));
    const auto &s = f.stats;
    std::printf("%-22s loops skipped %llu (%llu instructions), candidates that did work %llu, engine runs %llu, "
                "exceptions %llu\n",
                "", static_cast<unsigned long long>(s.skips), static_cast<unsigned long long>(s.skipped_instructions),
                static_cast<unsigned long long>(s.failed_checks), static_cast<unsigned long long>(s.slices),
                static_cast<unsigned long long>(s.exceptions));
}

// Each key is typed only after the run for the previous one has returned, so "50\r1023\r" makes
// eight separate waits.
void type_and_wait(Bench &b, const std::string &keys) {
    for (char k : keys) {
        b.type(std::string(1, k));
        b.run_until_quiet(30_ms, 20'000_ms);
    }
}

} // namespace

// tolvenor-bench [image] [workload]: a workload name ("erase", say) measures
// only the workloads whose name holds it (the others still run when needed).
int main(int argc, char **argv) {
    BenchOptions options;
    // An empty first argument also selects the built-in image path, so a workload can be named
    // without giving an image.
    options.image = argc > 1 && argv[1][0] ? argv[1] : TOLVENOR_FIRMWARE_ELF;
    const std::string only = argc > 2 ? argv[2] : "";
    // An empty filter is found in every name, so without a second argument all workloads are
    // measured.
    const auto wanted = [&](const char *name) { return std::string(name).find(only) != std::string::npos; };
    try {
        // Boot gets a Bench of its own, built before measure() starts, so constructing it is not
        // part of the figure.
        if (wanted("boot to menu")) {
            Bench bench(options);
            print("boot to menu", measure(bench, [](Bench &b) {
                      b.run_until(1'000_ms);
                      b.run_until_quiet(20_ms, 500_ms);
                  }));
        }
        // The other workloads share this Bench, which boots the same way but unmeasured.
        Bench bench(options);
        bench.run_until(1'000_ms);
        bench.run_until_quiet(20_ms, 500_ms);
        type_and_wait(bench, "10");
        // The key is sent in both branches because the dump below continues from the state it
        // leaves; the filter decides only whether it is timed.
        if (wanted("bank erase")) print("bank erase", measure(bench, [](Bench &b) { type_and_wait(b, "2"); }));
        else type_and_wait(bench, "2");
        if (wanted("dump 0..1023"))
            print("dump 0..1023", measure(bench, [](Bench &b) { type_and_wait(b, "50\r1023\r"); }));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tolvenor-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
