// The figures of a run, written as JSON at exit (--report).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "result.h"
#include "tolvenor/devices/eeprom24.h"

namespace tolvenor::cli {

struct ChipFigures {
    bool present = false;
    std::uint64_t page_writes = 0;
    std::uint64_t byte_writes = 0;
    std::uint64_t reads = 0;
    std::uint64_t probes = 0;
    std::uint64_t nacks = 0;
};

// A fault given with --fault, and what became of it.
struct FaultFigures {
    std::string fault;                  // its text, as --fault reads it
    std::optional<std::uint64_t> at_ns; // when it struck; empty: never
    std::string what;                   // what it did, or why it never struck
};

struct RunFigures {
    double virtual_seconds = 0;
    double wall_seconds = 0;
    std::uint64_t instructions = 0;
    std::uint64_t serial_bytes_in = 0;
    std::uint64_t serial_bytes_out = 0;
    std::uint64_t led_toggles = 0;
    std::vector<std::string> strict_reports;     // not honoured, not modelled
    std::vector<std::string> outside_conditions; // advisories: shown, never a failure
    // The shortest value of each I2C line-timing quantity, in ns, by its name
    // ("t_LOW"); empty when the run never measured it.
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> i2c_minimums;
    std::array<ChipFigures, devices::kChipSockets> chips{};
    std::vector<FaultFigures> faults;
};

std::string to_json(const RunFigures &figures);

// Writes the JSON to `path`: a file (or a link to one) through a temporary
// file beside it and a rename, so a reader never sees half a report; a
// device or a pipe in place. Fails with a one-line reason.
Status write_report(const std::string &path, const RunFigures &figures);
// Before the run: fails, with a one-line reason, when write_report could not write `path`.
Status check_report_path(const std::string &path);

} // namespace tolvenor::cli
