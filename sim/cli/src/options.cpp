/*
 * Turns the command line into one Options value, or into an exit code when there is nothing to
 * run. CLI11 first splits the arguments and checks the plain numbers and the LED words. The texts
 * with a grammar of their own (console, chip list, faults) land in local strings and are parsed
 * afterwards, and the rules between options come last. The first problem is printed on the error
 * stream as one line and ends with exit code 2; help ends with 0, or 1 if it could not be written.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <CLI/CLI.hpp>

#include "tolvenor/command_line/options.h"

namespace tolvenor::cli {

namespace {

// The doubled backslash in '15\\r' makes the help show \r, which the shell's printf then turns
// into the Enter key.
constexpr const char *kDescription =
    "tolvenor-sim: the EEPROM bench on your terminal. Runs the Tolvenor firmware image, unchanged, on a\n"
    "simulated Nucleo-F446RE with up to eight 24-series EEPROMs (24C01 to 24C512; 24C64 by default) on\n"
    "I2C1 and its console (USART2, 115200 8N1) connected to your terminal, a pseudo-terminal or a local\n"
    "TCP port.\n"
    "\n"
    "Examples:\n"
    "  tolvenor-sim                                  the menu in this terminal; Ctrl-] quits\n"
    "  printf '15\\r' | tolvenor-sim --speed 0        type '1', '5', Enter; print what the board sent\n"
    "  tolvenor-sim --serial pty                     then: picocom -b 115200 /dev/pts/N\n"
    "  tolvenor-sim --serial tcp:5000                then: socat -,rawer,escape=0x1d TCP:127.0.0.1:5000\n"
    "  tolvenor-sim --chips 0,2,5-7 --eeprom-dir none --trace-vcd bus.vcd --report run.json\n"
    "  tolvenor-sim --chips 0-3=24c256,5 --eeprom-dir /tmp/chips  four 32 KiB chips and a 24C64\n"
    "  tolvenor-sim --gdb 3333 --gdb-wait            then: gdb-multiarch build/firmware/Tolvenor.elf\n"
    "                                                      -ex 'target remote :3333'\n";

// "stdio", "pty" or "tcp:PORT".
Status parse_serial(const std::string &text, Options &o) {
    // `o` is changed only on the paths that succeed, so a refused text leaves the earlier mode and
    // port as they were.
    if (text == "stdio") {
        o.serial = SerialMode::Stdio;
        return {};
    }
    if (text == "pty") {
        o.serial = SerialMode::Pty;
        return {};
    }
    if (text.starts_with("tcp:")) {
        const std::string port = text.substr(4);
        // Checked before std::stoul, which would throw on an empty or non-numeric text and would
        // accept a sign or leading spaces. Five digits at most cannot overflow it; "70000" gets
        // through here and is refused by the comparison with 65535. Port 0 is valid and asks for a
        // free port.
        const bool digits =
            !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
        if (digits && std::stoul(port) <= 65535) {
            o.serial = SerialMode::Tcp;
            o.tcp_port = static_cast<std::uint16_t>(std::stoul(port));
            return {};
        }
        return Error{"invalid TCP port in --serial " + text + ": expected tcp:PORT with PORT 0 to 65535"};
    }
    return Error{"invalid --serial " + text + ": expected stdio, pty or tcp:PORT"};
}

// --fault's help: the grammar, every kind, examples.
std::string fault_help() {
    std::string h = "Inject a fault; repeatable. FAULT is KIND:key=value,... with chip=0..7 for chip faults and\n"
                    "one of at=TIME (virtual time: ns, us, ms or s) or after=N (chip faults: once N transfers to\n"
                    "that chip have ended; terminal faults: once N bytes have been typed). Kinds:\n";
    // The list comes from the fault table itself, so a new kind shows up in the help without a
    // change here. The keys named after the loop are plain text and have to be kept in step by
    // hand.
    for (const auto &k : mcu::fault_kinds()) {
        std::string name(k.name);
        // Pads the name so that the descriptions line up; resize would also cut a name longer than
        // 12 characters.
        name.resize(12, ' ');
        h += "  " + name + std::string(k.what) + "\n";
    }
    h += "Other keys: seed=N (power-cut), bits=1..9 (sda-low), count=2..64 (overrun).\n"
         "Examples: --fault remove:chip=2,after=100  --fault power-cut:chip=3,at=1500ms,seed=7\n"
         "          --fault framing:after=2  --fault nack-data:chip=0,after=0";
    return h;
}

} // namespace

// A relative or empty XDG_STATE_HOME is passed over in favour of HOME. With neither usable the
// result is empty, which parse_options turns into "none", so the chips then live in memory.
std::string default_eeprom_dir() {
    if (const char *state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        return std::string(state) + "/tolvenor/eeprom";
    }
    if (const char *home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return std::string(home) + "/.local/state/tolvenor/eeprom";
    }
    return {};
}

ParseOutcome parse_options(int argc, const char *const *argv, const Defaults &defaults, std::ostream &out,
                           std::ostream &err) {
    Options o;
    o.image = defaults.image;
    std::string serial = "stdio";
    // The default is written as text and goes through parse_chip_list like a typed list, so the
    // help shows exactly what is used.
    std::string chips = format_chip_list(devices::full_sockets());
    std::string eeprom_dir = defaults.eeprom_dir.empty() ? "none" : defaults.eeprom_dir;
    std::string led = "auto";
    // -1 lies outside the range the option accepts and so means "not given". The default depends
    // on whether input is piped, which is not known here, so o.speed stays empty and the caller
    // chooses.
    double speed = -1.0;
    bool no_skip = false;
    std::vector<std::string> faults;

    CLI::App app{kDescription, "tolvenor-sim"};
    app.get_formatter()->column_width(30);
    app.add_option("IMAGE", o.image, "Firmware ELF to run (default: " + defaults.image + ")")->type_name("FILE");
    // --serial, --chips and --fault carry no check at this point: their text is stored as typed
    // and judged after app.parse, where the error can say what was expected.
    app.add_option("--serial", serial,
                   "Where the board's console goes: stdio (this terminal, or piped input typed byte by byte),\n"
                   "pty (a pseudo-terminal whose path is printed on stderr), tcp:PORT (127.0.0.1 only, one\n"
                   "client at a time, raw bytes; tcp:0 takes a free port and prints it). Example: --serial pty")
        ->default_str("stdio")
        ->type_name("MODE");
    app.add_option("--chips", chips,
                   "Sockets holding a chip (A2..A0 = 0.." + std::to_string(devices::kChipSockets - 1) +
                       "): numbers and ranges, comma-separated, each\n"
                       "with =KIND or else a 24c64 (8 KiB, 32-byte pages). Kinds: " +
                       devices::chip_kind_names() + ".\nExample: --chips 0,2,5-7  --chips 0-3=24c256,5")
        ->default_str(chips)
        ->type_name("LIST");
    app.add_option("--eeprom-dir", eeprom_dir,
                   "Folder of the chip images bank0.bin..bank7.bin (each the size of its socket's chip, new chips\n"
                   "all 0xFF; a file of another size is refused); every completed write cycle is written to the\n"
                   "file at once. 'none' keeps the chips in memory.\n"
                   "Example: --eeprom-dir /tmp/chips")
        ->default_str(defaults.eeprom_dir.empty() ? "none" : defaults.eeprom_dir)
        ->type_name("DIR");
    // The empty description keeps the range out of the option's type in the help; values outside
    // it are still refused.
    app.add_option("--twr", o.twr_ms, "EEPROM write-cycle time in milliseconds. Example: --twr 10")
        ->default_str("5")
        ->type_name("MS")
        ->check(CLI::Range(0.0, 1000.0).description(""));
    app.add_option("--baud", o.baud,
                   "Bit rate of the simulated terminal (8N1). When the board's USART2 rate differs by more than\n"
                   "its receiver tolerates, both ends read garbage and framing errors, as on a real line.\n"
                   "Example: --baud 9600")
        ->default_str("115200")
        ->type_name("BAUD")
        ->check(CLI::Range(300u, 4000000u).description(""));
    app.add_option("--speed", speed,
                   "Virtual time per wall-clock time: 1 is real time (default on a terminal, pty and tcp), 0 is as\n"
                   "fast as possible (default when input is piped). Example: --speed 2")
        ->type_name("X")
        ->check(CLI::Range(0.0, 1000.0).description(""));
    // The lower limit is above zero: 0.001 ms becomes 1000 ns when the caller converts it to whole
    // nanoseconds.
    app.add_option("--quiet", o.quiet_ms,
                   "Piped input: milliseconds of virtual time the board must be quiet (nothing on the serial line\n"
                   "or the I2C bus) before the next byte is typed, and before the run ends. Example: --quiet 200")
        ->default_str("50")
        ->type_name("MS")
        ->check(CLI::Range(0.001, 600000.0).description(""));
    app.add_option("--report", o.report,
                   "Write figures of the run as JSON at exit (times, instructions, serial bytes, LED toggles,\n"
                   "strict reports, per-chip counts). Example: --report run.json")
        ->type_name("FILE");
    app.add_option("--trace-vcd", o.trace_vcd,
                   "Write a VCD of the pins (scl, sda, tx, rx, led; 1 us) as the run goes, for PulseView or\n"
                   "sigrok-cli. Example: --trace-vcd bus.vcd")
        ->type_name("FILE");
    app.add_option(
           "--led", led,
           "How the live LED (PA5) is shown: title (terminal title), status (a line on stderr), none, or\n"
           "auto (title for this terminal, status for pty/tcp, none when not on a terminal). Example: --led status")
        ->default_str("auto")
        ->type_name("MODE")
        ->check(CLI::IsMember({"auto", "title", "status", "none"}).description(""));
    // A vector option would otherwise take every value that follows it, so `--fault X image.elf`
    // would swallow the image path. With one value per --fault and take_all, repeated options add
    // up in the order given.
    app.add_option("--fault", faults, fault_help())->type_name("FAULT")->allow_extra_args(false)->take_all();
    app.add_option("--seed", o.seed,
                   "Seed of the values a power cut leaves in the page being written, when its fault gives no seed=.\n"
                   "Example: --seed 42")
        ->default_str("1")
        ->type_name("N")
        ->check(command_line::decimal());
    // -1 again stands for "not given", because 0 is a real request for a free port.
    int gdb_port = -1;
    app.add_option("--gdb", gdb_port,
                   "Serve GDB's remote protocol on 127.0.0.1:PORT (0: a free port, printed on stderr). While the\n"
                   "debugger holds the core, virtual time stands still. Example: --gdb 3333")
        ->type_name("PORT")
        ->check(CLI::Range(0, 65535).description(""));
    app.add_flag(
        "--gdb-wait", o.gdb_wait,
        "With --gdb: hold the core at the reset vector until the debugger continues. Example: --gdb 3333 --gdb-wait");
    app.add_flag("--no-skip", no_skip,
                 "Run every polling loop instruction by instruction (slower; same output). Example: --no-skip");

    // CallForHelp derives from ParseError, so its handler has to come first; the other way round,
    // --help would be reported as an error with code 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        // Cleared so that an error number left by an earlier call is not blamed for a failed
        // write. The flush forces the text out now, while a failure can still change the exit
        // code; if the stream fails without setting errno, EIO is reported.
        errno = 0;
        out << app.help() << std::flush;
        if (!out) { // e.g. --help > /dev/full: a help nobody got is no success
            err << "tolvenor-sim: cannot write standard output: " << std::strerror(errno != 0 ? errno : EIO) << '\n';
            return {std::nullopt, 1};
        }
        return {std::nullopt, 0};
    } catch (const CLI::ParseError &e) {
        err << "tolvenor-sim: " << e.what() << " (see --help)\n";
        return {std::nullopt, 2};
    }

    // Problems found after app.parse end here, with the same prefix and exit code as CLI11's own
    // errors.
    auto fail = [&](const std::string &why) {
        err << "tolvenor-sim: " << why << '\n';
        return ParseOutcome{std::nullopt, 2};
    };
    if (const Status mode = parse_serial(serial, o); !mode) {
        return fail(mode.error());
    }
    const Result<ChipSockets> sockets = parse_chip_list(chips);
    if (!sockets) {
        return fail(sockets.error());
    }
    o.chips = *sockets;
    // Only a name typed as empty gets here, since an empty default was already replaced by "none".
    // A folder really called none can be given as ./none.
    if (eeprom_dir.empty()) {
        return fail("invalid --eeprom-dir: empty folder name (use 'none' for memory only)");
    }
    if (eeprom_dir != "none") {
        o.eeprom_dir = eeprom_dir;
    }
    if (speed >= 0.0) {
        o.speed = speed;
    }
    if (o.image.empty()) {
        return fail("no firmware image given");
    }
    // IsMember has let through four words only, so the last branch is "auto", which the caller
    // settles once it knows where the console and stderr go.
    o.led = led == "title"    ? LedDisplay::Title
            : led == "status" ? LedDisplay::Status
            : led == "none"   ? LedDisplay::None
                              : LedDisplay::Auto;
    o.skip_polling = !no_skip;
    // The first fault that does not parse ends the run before it starts, even if the others are
    // good.
    for (const std::string &text : faults) {
        try {
            o.faults.push_back(mcu::parse_fault(text));
        } catch (const std::invalid_argument &e) {
            return fail(std::string("invalid --fault ") + e.what());
        }
    }
    // The range check limits the port to 65535, so the cast loses nothing.
    if (gdb_port >= 0) {
        o.gdb_port = static_cast<std::uint16_t>(gdb_port);
    }
    // Has to follow the assignment of o.gdb_port above, or --gdb-wait would be refused even with a
    // port.
    if (o.gdb_wait && !o.gdb_port) {
        return fail("--gdb-wait needs --gdb PORT");
    }
    return {o, 0};
}

} // namespace tolvenor::cli
