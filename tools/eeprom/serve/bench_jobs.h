// The one door from the web server to tolvenor-eeprom's library: the jobs a
// page can ask for, in the server's own types. Nothing else under serve/
// includes the library, so re-pointing the server at another job API is a
// change to this pair of files only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvenor::serve {

constexpr int kBankCount = 8;
unsigned chip_bytes();

// Where the bench is: exactly one of these, as on the command line.
struct BenchLink {
    std::string port, tcp;
    bool sim = false;
    std::string sim_program;
    std::vector<std::string> sim_args;
    std::string describe() const;
};

struct Span {
    unsigned first = 0, last = 0; // both included
    unsigned size() const { return last - first + 1; }
};
using Cells = std::vector<std::optional<std::uint8_t>>;

// What a job reports while it runs; the job checks `cancel` as Ctrl-C is
// checked on the console (after the byte or the dump in progress).
struct JobHooks {
    std::function<void(const std::string &label, std::size_t done, std::size_t total)> progress;
    std::function<void(const std::string &what)> event;
    // Set before the job starts too (a Cancel that came while it waited).
    std::function<bool()> cancelled;
};

// The board went away (line closed, simulator stopped): the connection is spent.
struct BoardGone : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An open line to the board with the menu client on it, and the keys and
// replies of the job in progress (the trace).
class Bench {
public:
    // Opens the line and brings the board to its menu. Throws BoardGone.
    static std::unique_ptr<Bench> connect(const BenchLink &where);
    virtual ~Bench() = default;
    virtual std::string describe() const = 0;
    // Idle: true while the line is open. Unexpected text (a reset's banner)
    // makes the next job find the menu again first.
    virtual bool alive() = 0;
    virtual void start_trace() = 0;
    virtual std::string trace() const = 0;

    // Each returns its result as JSON, with "verdict" PASS, FAIL, ABSENT or
    // INTERRUPTED; all throw BoardGone when the line dies.
    virtual nlohmann::json scan(const JobHooks &h) = 0;
    virtual nlohmann::json read(int bank, Span r, const JobHooks &h, Cells &out) = 0;
    virtual nlohmann::json write(int bank, Span r, const Cells &target, bool verify, const JobHooks &h,
                                 Cells &after) = 0;
    virtual nlohmann::json verify(int bank, Span r, const Cells &target, const JobHooks &h, Cells &read) = 0;
    virtual nlohmann::json erase(int bank, Span r, bool verify, const JobHooks &h) = 0;
    virtual nlohmann::json test(int bank, const nlohmann::json &options, const JobHooks &h) = 0;
};

// Stops the job in progress as Ctrl-C does; cleared when the next job starts.
void cancel_job();

// Inputs from the page, checked; each returns nullopt with `error` set.
std::optional<Span> parse_span(const std::string &text, std::string &error);
// A binary file placed at `at`, or Intel HEX (its own addresses, moved by `at`).
std::optional<std::pair<Span, Cells>> parse_upload(const std::string &body, bool intel_hex, unsigned at,
                                                   std::string &error);
// Test options: patterns (comma list), range, seed, keep; normalised.
std::optional<nlohmann::json> parse_test_options(const std::string &patterns, const std::string &range,
                                                 const std::string &seed, bool keep, std::string &error);
std::string format_hex(unsigned origin, const Cells &cells);

// Board time by the plan: bringing `current` (unknown bytes count as
// different) to `target`, and a test with `options`, on a real board.
double plan_write_seconds(int bank, Span r, const Cells &current, const Cells &target, bool verify);
double plan_test_seconds(int bank, const nlohmann::json &options);

} // namespace tolvenor::serve
