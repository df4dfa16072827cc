// The command line of tolvenor-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "chip_list.h"
#include "tolvenor/mcu/fault.h"

namespace tolvenor::cli {

enum class SerialMode : std::uint8_t { Stdio, Pty, Tcp };
enum class LedDisplay : std::uint8_t { Auto, Title, Status, None };

struct Options {
    std::string image; // firmware ELF
    SerialMode serial = SerialMode::Stdio;
    std::uint16_t tcp_port = 0; // tcp:0 takes any free port
    ChipSockets chips = devices::full_sockets();
    std::optional<std::string> eeprom_dir; // empty: chips kept in memory
    double twr_ms = 5.0;
    std::uint32_t baud = 115200; // the terminal's own bit rate
    std::optional<double> speed; // unset: 1 for a person, 0 when piped
    double quiet_ms = 50.0;
    std::string report;    // JSON figures at exit, when set
    std::string trace_vcd; // VCD of the pins, when set
    LedDisplay led = LedDisplay::Auto;
    bool skip_polling = true;
    std::vector<mcu::Fault> faults;        // --fault, in the order given
    std::uint64_t seed = 1;                // --seed: what a power cut leaves in its page
    std::optional<std::uint16_t> gdb_port; // GDB server on 127.0.0.1 (0: a free port)
    bool gdb_wait = false;                 // hold the core at the reset vector for the debugger
};

// Where things are when the command line does not say.
struct Defaults {
    std::string image;
    std::string eeprom_dir; // empty when no state folder can be named
};

// More than a Result: a run that must not start may still be a success
// (--help), so the exit status travels with it.
struct ParseOutcome {
    std::optional<Options> options; // set when the program should run
    int exit_code = 0;              // otherwise: 0 after --help, 2 for a bad option
};

// Parses argv. --help goes to `out` (exit code 1, with one line on `err`, when
// it cannot be written); a bad option or value gives one line on `err` and
// exit code 2.
ParseOutcome parse_options(int argc, const char *const *argv, const Defaults &defaults, std::ostream &out,
                           std::ostream &err);

// $XDG_STATE_HOME/tolvenor/eeprom, else ~/.local/state/tolvenor/eeprom; a
// folder outside the build tree, so chip contents survive rebuilds and
// `make clean`. Empty when neither variable is set.
std::string default_eeprom_dir();

} // namespace tolvenor::cli
