// Whole-chip work on top of the menu client: reading ranges in dumps,
// writing only what differs (or erasing the bank where that is shorter),
// verifying, and the EEPROM test with its verdict.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "console_text.h"
#include "menu_client.h"
#include "patterns.h"
#include "progress.h"
#include "range.h"
#include "script.h"

namespace tolvenor::eeprom {

using Cells = std::vector<std::optional<std::uint8_t>>;

// Ctrl-C: stopped between two bytes, the board at its menu.
struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};

// A chip that does not answer: a run of writes failed in a row.
struct NoChip : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How many failed writes in a row mean nobody answers.
inline constexpr unsigned kFailedRunLimit = 16;

struct Session {
    MenuClient &client;
    Progress &progress;
    BoardModel model;
    // Ctrl-C: a count of requests, raised from outside (a signal handler, a
    // second thread); jobs stop between two bytes once it reaches `stop_at`.
    const std::atomic<int> *cancel = nullptr;
    nlohmann::json events = nlohmann::json::array();
    int stop_at = 1;
    void event(const std::string &what);
    bool cancelled() const { return cancel != nullptr && cancel->load() >= stop_at; }
};

// Reads `r` of `bank` in dumps of a few hundred bytes (Ctrl-C waits at most one).
Cells read_cells(Session &s, int bank, const Range &r, const std::string &label);

struct Mismatch {
    unsigned address;
    std::optional<std::uint8_t> expected, read;
};
std::vector<Mismatch> compare(const Range &r, const Cells &expected, const Cells &read);
nlohmann::json to_json(const std::vector<Mismatch> &m);

struct WriteOutcome {
    unsigned written = 0;   // byte writes and byte erases typed
    unsigned unchanged = 0; // bytes that already held their value
    bool bank_erased = false;
    std::vector<unsigned> failed;                          // the console reported a failed write or erase there
    std::vector<unsigned> resets;                          // the board restarted while this byte was being written
    bool interrupted = false;                              // Ctrl-C: stopped after the byte in progress
    std::vector<std::pair<unsigned, std::uint8_t>> writes; // in the order typed
};

// Board time for bringing `current` to `target` by byte writes and byte
// erases, and by a bank erase and writes (whole chip only). Unknown target
// bytes are left alone.
struct WritePlan {
    double by_bytes = 0;
    std::optional<double> by_erase;
    bool use_erase() const { return by_erase && *by_erase < by_bytes; }
    double seconds() const { return use_erase() ? *by_erase : by_bytes; }
};
WritePlan plan_write(int bank, const Range &r, const Cells &current, const Cells &target, const BoardModel &m);

WriteOutcome write_cells(Session &s, int bank, const Range &r, const Cells &current, const Cells &target,
                         const std::string &label, bool allow_erase = true);

struct TestOptions {
    Range range{0, 8191};
    std::vector<Pattern> patterns = default_patterns();
    std::uint64_t seed = 1;
    bool keep = false;
    unsigned chip_size = kChipSize;
    // --keep: where the saved contents go while a Ctrl-C restores them.
    std::string keep_copy;
};
enum class Verdict { Pass, Fail, Absent, Interrupted };
std::string_view to_string(Verdict v);

struct CellFault {
    unsigned address;
    std::uint8_t expected, read;
};
struct ConsoleFailure {
    std::string operation; // "byte write", "byte erase", "bank erase", "board reset", "no chip answers"
    std::optional<unsigned> address;
    std::string detail;
};
struct PhaseResult {
    Pattern pattern;
    std::vector<CellFault> bad_cells;
    std::vector<unsigned> unreadable;
    std::vector<ConsoleFailure> failures;
    std::size_t resyncs = 0;
    std::optional<unsigned> wraparound; // the chip's size, when its addresses wrap
    bool interrupted = false;
    double seconds = 0;
};
struct RestoreResult {
    unsigned written = 0;
    bool bank_erased = false;
    std::vector<unsigned> console_failures;
    std::vector<Mismatch> mismatches;
    bool interrupted = false;
    bool done = false;
    std::string copy; // the saved contents' file, left when the restore did not finish
    double seconds = 0;
};
struct TestResult {
    int bank = 0;
    Range range;
    std::uint64_t seed = 1;
    Verdict verdict = Verdict::Fail;
    std::vector<PhaseResult> phases;
    std::optional<RestoreResult> restore;
    std::optional<unsigned> saved_unreadable;
    std::string stopped;           // why the test ended early ("no chip answers ...")
    bool one_address_byte = false; // a 24C01..24C16: the bench cannot address its bytes
    double seconds = 0;
};

// The test of one bank. Nothing outside `o.range` is written: the bank erase
// only when the range is the whole chip, byte erases otherwise.
TestResult test_bank(Session &s, int bank, const TestOptions &o);
nlohmann::json to_json(const TestResult &t);
std::string wraparound_text(unsigned chip_bytes);
double predict_test(int bank, const TestOptions &o, const BoardModel &m);

// A chip answers when a one-byte dump shows a value.
bool bank_present(Session &s, int bank);

} // namespace tolvenor::eeprom
