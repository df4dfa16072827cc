// Whole-chip work on top of the menu client: reading ranges in dumps,
// writing only what differs (or erasing the bank where that is shorter),
// verifying, and the EEPROM test with its verdict.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

struct Session {
    MenuClient &client;
    Progress &progress;
    BoardModel model;
    nlohmann::json events = nlohmann::json::array();
    void event(const std::string &what);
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
};
// The test of one bank; its verdict and findings as JSON ("verdict": PASS, FAIL or ABSENT).
nlohmann::json test_bank(Session &s, int bank, const TestOptions &o);
double predict_test(int bank, const TestOptions &o, const BoardModel &m);

// A chip answers when a one-byte dump shows a value.
bool bank_present(Session &s, int bank);

} // namespace tolvenor::eeprom
