/*
 * Turns the command line into one checked Options value, or throws UsageError with the reason.
 * parse_command_line first cuts off what follows "--", lets CLI11 fill Options and the raw words
 * in Typed, and refuses options that do not go together. check_arguments then converts the raw
 * words in a fixed order: the chip kind first, because its size bounds the range, the address and
 * the image. Only files are touched here, not the bench.
 */
#include "cli.h"

#include <algorithm>
#include <iostream>

#include <CLI/CLI.hpp>

#include "state_folder.h"

namespace tolvenor::eeprom {

namespace {

// Exactly one digit is accepted, so "", "12" and "8" are all refused.
int parse_bank(const std::string &s) {
    if (s.size() != 1 || s[0] < '0' || s[0] > '7') {
        throw UsageError("'" + s + "' is not a bank 0..7");
    }
    return s[0] - '0';
}

// Turns parse_range's optional result and error text into an exception, with `what` naming the
// argument at fault.
Range parse_range_or_refuse(const std::string &text, unsigned chip_size, const char *what) {
    std::string error;
    const auto r = parse_range(text, chip_size, error);
    if (!r) {
        throw UsageError(std::string(what) + ": " + error);
    }
    return *r;
}

// The command line's words before they are checked.
struct Typed {
    // The order of these fields matters: two structured bindings below unpack them by position,
    // and as nearly all are strings, a swap would still compile.
    std::vector<std::string> banks;
    std::string bank, range, output, at, patterns, chip;
};

// What to say when no command was recognised: the word given in its place.
std::string no_command(const std::vector<char *> &args) {
    // Options whose next word is a value. In "--port /dev/ttyACM0 scna" the device is passed over
    // and 'scna' is named as the mistake. A new common option that takes a value belongs here too.
    static const std::vector<std::string> with_value = {"--port",  "--tcp", "--sim-program", "--json",
                                                        "--trace", "--twr", "--chip"};
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string a = args[i];
        const bool value = std::find(with_value.begin(), with_value.end(), args[i - 1]) != with_value.end();
        if (!a.empty() && a[0] != '-' && !value) {
            return "'" + a + "' is not a command (scan, read, write, verify, erase, test)";
        }
    }
    return "no command given (scan, read, write, verify, erase, test)";
}

} // namespace

std::vector<int> parse_banks(const std::vector<std::string> &items) {
    std::vector<int> out;
    for (const auto &item : items) {
        // "all" counts only as a whole item; inside a list, as in "0,all", it reaches parse_bank
        // and is refused.
        if (item == "all") {
            for (int b = 0; b < kBanks; ++b) {
                out.push_back(b);
            }
            continue;
        }
        std::size_t pos = 0;
        while (true) {
            // For "0,2,5-7" the parts are "0", "2" and "5-7", which add 0, 2, 5, 6 and 7. An empty
            // part, as after the comma in "0,", is refused by parse_bank.
            const auto comma = item.find(',', pos);
            const std::string part = item.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            const auto dash = part.find('-');
            if (dash == std::string::npos) {
                out.push_back(parse_bank(part));
            } else {
                const int from = parse_bank(part.substr(0, dash));
                // Only the first dash splits, so "1-2-3" leaves "2-3" here, which is no bank.
                const int to = parse_bank(part.substr(dash + 1));
                if (to < from) {
                    throw UsageError("bank range '" + part + "' runs backwards (write " + std::to_string(to) + "-" +
                                     std::to_string(from) + ")");
                }
                for (int b = from; b <= to; ++b) {
                    out.push_back(b);
                }
            }
            if (comma == std::string::npos) {
                break;
            }
            pos = comma + 1;
        }
    }
    // unique drops only neighbours that are equal, so the sort has to come first: "5-7", "6" and
    // "0" end as 0, 5, 6, 7.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The arguments as typed, checked and turned into the command's options.
static void check_arguments(Options &o, const Typed &typed, bool patterns_given) {
    // A copy, because a single BANK replaces it below; `_` in the binding stands for the typed
    // list.
    auto banks = typed.banks;
    const auto &[_, bank, range, output, at, patterns, chip] = typed;
    if (!chip.empty()) {
        const auto kind = devices::find_chip_kind(chip);
        if (!kind) {
            throw UsageError("--chip " + chip + ": not a kind this tool knows (" + devices::chip_kind_names() + ")");
        }
        // A kind that is known may still be larger than the console can address, so it is refused
        // here.
        if (kind->size > kChipSize) {
            throw UsageError("--chip " + chip + ": the console reaches addresses 0 to " +
                             std::to_string(kChipSize - 1) + " only");
        }
        o.chip = *kind;
    }
    const auto chip_size = static_cast<unsigned>(o.chip.size);
    // Both ends are included: a chip of 8192 bytes gets 0 to 8191. This stands unless a range was
    // typed.
    o.range = {0, chip_size - 1};
    // Commands with one BANK argument fill `bank` and not `banks`; from here on both take the same
    // path.
    if (!bank.empty()) {
        banks = {bank};
    }
    // Noted before the list is filled in, since "scan" and "scan 0-7" end with the same banks and
    // could not be told apart later.
    o.scan_all = o.command == "scan" && banks.empty();
    o.banks = o.scan_all ? parse_banks({"all"}) : parse_banks(banks);
    // Every item either adds a bank or throws, so the list is empty only when nothing was named.
    if (o.banks.empty()) {
        throw UsageError("no bank named");
    }
    if (!range.empty()) {
        o.range = parse_range_or_refuse(range, chip_size, "RANGE");
    }
    unsigned at_address = 0;
    if (!at.empty()) {
        std::string error;
        // The highest address allowed is the chip's last one. Without --at the file starts at 0.
        const auto a = parse_number(at, chip_size - 1, error);
        if (!a) {
            throw UsageError("--at: " + error);
        }
        at_address = *a;
    }
    // The image is loaded only now because load_image needs both the start address and the chip's
    // size.
    if (o.command == "write" || o.command == "verify") {
        auto image = load_image(o.file, at_address, chip_size);
        if (!image) {
            throw UsageError(image.error());
        }
        o.image = std::move(*image);
    }
    // Asks whether the option was given, not whether its text is empty; when it was not, the
    // patterns TestOptions starts with are kept.
    if (patterns_given) {
        std::string error;
        const auto p = parse_patterns(patterns, error);
        if (!p) {
            throw UsageError("--patterns: " + error);
        }
        o.test.patterns = *p;
    }
    // The test options carry their own range and chip size, copied once both are settled.
    o.test.range = o.range;
    o.test.chip_size = chip_size;
    // With --plan nothing will be read, so the output file is not checked.
    if (o.command == "read" && !o.plan) {
        auto out = check_output(output);
        if (!out) {
            throw UsageError(out.error());
        }
        o.out = *out;
    }
}

std::optional<Options> parse_command_line(int argc, char **argv) {
    Options o;
    // Everything after "--" goes to the simulator that --sim starts.
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        // "--sim test 0 -- --led none" leaves "--sim test 0" for CLI11 and "--led", "none" for the
        // simulator. A second "--" is passed on like any other word.
        if (std::string(argv[i]) == "--" && i > 0) {
            for (int j = i + 1; j < argc; ++j) {
                o.sim_args.emplace_back(argv[j]);
            }
            break;
        }
        args.push_back(argv[i]);
    }
    Typed typed;
    // These names refer to the fields of `typed`, and CLI11 writes through them while parsing, so
    // `typed` has to outlive app.parse.
    auto &[banks, bank, range, output, at, patterns, chip] = typed;

    CLI::App app{"tolvenor-eeprom: test, program, read and verify whole chips through the Tolvenor bench's menu"};
    app.footer(
        "Examples:\n"
        "  tolvenor-eeprom --port /dev/ttyACM0 scan\n"
        "  tolvenor-eeprom --port /dev/ttyACM0 read 2 -o chip2.bin\n"
        "  tolvenor-eeprom --port /dev/ttyACM0 write 2 firmware.hex\n"
        "  tolvenor-eeprom --sim test 0 1 --json result.json -- --eeprom-dir none --fault remove:chip=1,after=3000\n"
        "  tolvenor-eeprom --plan test 0\n"
        "Leave the console at its menu: a console waiting for a data byte writes whatever key comes next.\n"
        "Exit status: 0 done/PASS, 1 FAIL, ABSENT or mismatch, 2 error, 130 interrupted.");
    app.require_subcommand(1);
    app.fallthrough(); // the common options may follow the command too
    auto *link_group = app.add_option_group("connection", "where the bench is (exactly one)");
    link_group->add_option("--port", o.port, "a board's serial port (115200 8N1, raw, exclusive)");
    link_group->add_option("--tcp", o.tcp, "HOST:PORT of tolvenor-sim --serial tcp:PORT");
    link_group->add_flag("--sim", o.sim,
                         "start tolvenor-sim (as fast as it goes, on a pseudo-terminal); its options after --");
    // None is allowed at this point because --plan needs no bench; a missing one is refused after
    // parsing.
    link_group->require_option(0, 1);
    app.add_flag("--reset", o.reset,
                 "with --port: restart the board first through its ST-LINK (openocd, as make flash does) and "
                 "start from its banner, whatever the console was left doing");
    app.add_option("--sim-program", o.sim_program, "the tolvenor-sim to start (default: beside this program)");
    app.add_option("--json", o.json_path, "write the whole result as JSON");
    app.add_option("--trace", o.trace_path, "log every key and every reply, with times, to FILE");
    app.add_flag("-q,--quiet", o.quiet, "no progress on stderr");
    app.add_flag("--plan", o.plan,
                 "print the board time the job needs on a real board (115200 baud, 100 kHz bus), and stop");
    app.add_option("--twr", o.twr_ms, "the chips' write-cycle time for --plan, ms")->check(CLI::Range(0.0, 100.0));
    // Kept as text: check_arguments looks the kind up, so an unknown one is refused with the list
    // of known names.
    app.add_option("--chip", chip,
                   "the kind of chip in the sockets: " + devices::chip_kind_names() + " (default 24c64)");

    auto *scan = app.add_subcommand("scan", "which banks hold a chip that answers");
    scan->add_option("BANKS", banks, "banks to look at (default: all), e.g. 0 2 5-7");
    auto *read = app.add_subcommand("read", "read a bank (or a range) into a file: binary, or Intel HEX by extension");
    read->add_option("BANK", bank, "bank 0..7")->required();
    read->add_option("RANGE", range, "FROM:TO, both included (decimal or 0x hex); default the whole chip");
    read->add_option("-o,--output", output, "file to write (.hex/.ihex: Intel HEX; - standard output)")->required();
    read->add_flag("--allow-unreadable", o.allow_unreadable,
                   "exit 0 even when bytes could not be read (\"??\" in the dump)");
    // write and verify: a bank and a file.
    auto bank_and_file = [&](CLI::App *sub) {
        // write and verify bind the same variables, and so do other commands with `bank` and
        // `range`. This works because just one command is accepted per run.
        sub->add_option("BANK", bank, "bank 0..7")->required();
        sub->add_option("FILE", o.file, "binary file, or Intel HEX by extension")->required();
        sub->add_option("--at", at, "address of a binary file's first byte (default 0)");
    };
    auto *write = app.add_subcommand("write", "write a file to a bank: only the bytes that differ, then verify");
    bank_and_file(write);
    write->add_flag("--no-verify", o.no_verify, "do not read back");
    write->add_option("--backup", o.backup,
                      "where the bytes the write replaces are kept (default: a new file in the state folder)");
    bank_and_file(app.add_subcommand("verify", "compare a bank with a file"));
    auto *erase =
        app.add_subcommand("erase", "erase a bank (bank erase) or a range (byte erases) to 0xFF, then verify");
    erase->add_option("BANK", bank, "bank 0..7")->required();
    erase->add_option("RANGE", range, "FROM:TO; default the whole chip");
    erase->add_flag("--no-verify", o.no_verify, "do not read back");
    auto *test =
        app.add_subcommand("test", "EEPROM test: bank erase, then patterns written and read back; PASS/FAIL per chip");
    test->add_option("BANKS", banks, "banks to test, e.g. 0 1 or 0-7")->required();
    // The option is kept so that its count can tell later whether it was typed at all.
    auto *patterns_opt = test->add_option("--patterns", patterns, pattern_list() + " (default: all, in this order)");
    test->add_option("--seed", o.test.seed, "seed of the random pattern");
    test->add_option("--range", range, "FROM:TO: test only these addresses (default the whole chip)");
    test->add_flag("--keep", o.test.keep, "save the chip first and restore it afterwards");

    try {
        app.parse(static_cast<int>(args.size()), args.data());
    } catch (const CLI::CallForHelp &e) {
        // The help exceptions derive from ParseError, so their handlers must stand before the
        // general one, or a request for help would end as a usage error. exit() prints the text.
        app.exit(e);
        return std::nullopt;
    } catch (const CLI::CallForAllHelp &e) {
        app.exit(e);
        return std::nullopt;
    } catch (const CLI::ParseError &e) {
        // With no command recognised, the word standing in its place says more than CLI11's own
        // message.
        if (app.get_subcommands().empty()) {
            throw UsageError(no_command(args));
        }
        throw UsageError(e.what());
    }
    // require_subcommand(1) has made sure that there is exactly one, so front() exists.
    o.command = app.get_subcommands().front()->get_name();
    if (!o.sim_args.empty() && !o.sim) {
        throw UsageError("options after -- are for the simulator, and need --sim");
    }
    // This also refuses --reset with --tcp or with --plan alone, since neither names a serial
    // port.
    if (o.reset && o.port.empty()) {
        throw UsageError(o.sim ? "--reset is for --port: --sim starts a fresh board, at its banner, anyway"
                               : "--reset needs --port: openocd restarts a board over its ST-LINK");
    }
    if (!o.plan && o.port.empty() && o.tcp.empty() && !o.sim) {
        throw UsageError("say where the bench is: --port DEVICE, --tcp HOST:PORT or --sim (or --plan)");
    }
    // Comes last, so a wrong mix of options is reported before an image file is loaded.
    check_arguments(o, typed, patterns_opt->count() > 0);
    return o;
}

} // namespace tolvenor::eeprom
