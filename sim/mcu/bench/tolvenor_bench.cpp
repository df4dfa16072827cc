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

struct Figure {
    Nanos virtual_time;
    double wall_seconds;
    std::uint64_t instructions;
};

// Runs `work` on `bench` and measures it.
Figure measure(Bench &bench, const std::function<void(Bench &)> &work) {
    const Nanos v0 = bench.now();
    const std::uint64_t i0 = bench.instructions();
    const auto w0 = std::chrono::steady_clock::now();
    work(bench);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    return {bench.now() - v0, wall, bench.instructions() - i0};
}

void print(const char *name, const Figure &f) {
    const double ratio = static_cast<double>(f.virtual_time) / 1e9 / f.wall_seconds;
    std::printf("%-22s %9.1f ms virtual  %8.1f ms wall  %7.1fx real time  %s  (%llu instructions)\n", name,
                static_cast<double>(f.virtual_time) / 1e6, f.wall_seconds * 1e3, ratio, ratio >= 20 ? "ok  " : "SLOW",
                static_cast<unsigned long long>(f.instructions));
}

void type_and_wait(Bench &b, const std::string &keys) {
    for (char k : keys) {
        b.type(std::string(1, k));
        b.run_until_quiet(30_ms, 20'000_ms);
    }
}

} // namespace

int main(int argc, char **argv) {
    BenchOptions options;
    options.image = argc > 1 ? argv[1] : TOLVENOR_FIRMWARE_ELF;
    try {
        {
            Bench bench(options);
            print("boot to menu", measure(bench, [](Bench &b) {
                      b.run_until(1'000_ms);
                      b.run_until_quiet(20_ms, 500_ms);
                  }));
        }
        Bench bench(options);
        bench.run_until(1'000_ms);
        bench.run_until_quiet(20_ms, 500_ms);
        type_and_wait(bench, "10");
        print("bank erase", measure(bench, [](Bench &b) { type_and_wait(b, "2"); }));
        print("dump 0..1023", measure(bench, [](Bench &b) { type_and_wait(b, "50\r1023\r"); }));
        const auto &s = bench.machine_stats();
        std::printf("polling loops skipped: %llu (%llu instructions), candidates that did work: %llu, engine runs: %llu\n",
                    static_cast<unsigned long long>(s.skips), static_cast<unsigned long long>(s.skipped_instructions),
                    static_cast<unsigned long long>(s.failed_checks), static_cast<unsigned long long>(s.slices));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tolvenor-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
