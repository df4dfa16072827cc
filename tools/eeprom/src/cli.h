// The command line: the link, the command and its arguments, checked in full
// before anything is opened, so a bad input costs no board time.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "image_file.h"
#include "jobs.h"
#include "output_file.h"
#include "range.h"
#include "tolvenor/devices/chip_kind.h"

namespace tolvenor::eeprom {

// Bad input: one line after "tolvenor-eeprom: ", status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string command;
    // where the bench is
    std::string port, tcp;
    bool sim = false;
    bool reset = false; // --port: restart the board first (openocd) and take it from its banner
    std::string sim_program;
    std::vector<std::string> sim_args;
    // reports
    std::string json_path;
    std::string trace_path;
    bool quiet = false;
    bool plan = false;
    double twr_ms = 5;
    // the command's arguments
    std::vector<int> banks;
    Range range{0, kChipSize - 1};
    devices::ChipKind chip = devices::kBenchChip;
    std::string file;
    std::optional<Image> image;    // write, verify
    std::optional<OutputFile> out; // read
    std::string backup;            // write: where what it replaces goes
    bool allow_unreadable = false;
    bool no_verify = false;
    TestOptions test;
    bool scan_all = false; // scan with no banks named
};

// nullopt after --help (printed); throws UsageError for bad input.
std::optional<Options> parse_command_line(int argc, char **argv);

// "0,2,5-7" and "all", repeats merged, in increasing order.
std::vector<int> parse_banks(const std::vector<std::string> &items);

} // namespace tolvenor::eeprom
