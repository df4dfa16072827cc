/*
 * Runs parse_options() on made-up command lines and checks what comes back: the options or their
 * absence, the exit status, and the text meant for stdout and stderr. The tests all go through
 * parse(), which supplies the program name and fixed default paths and catches both streams in
 * strings.
 */
#include <algorithm>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "options.h"

namespace tolvenor::cli {
namespace {

struct Parsed {
    ParseOutcome outcome;
    std::string out;
    std::string err;
};

Parsed parse(std::vector<const char *> args) {
    // argv[0] is the program name, so callers pass only what follows it; {} stands for a command
    // line without arguments.
    args.insert(args.begin(), "tolvenor-sim");
    std::ostringstream out;
    std::ostringstream err;
    // The two paths are the defaults that DefaultsForAPerson expects back. The out and err strings
    // start empty and are filled after the call, once the streams hold its text.
    Parsed r{
        parse_options(static_cast<int>(args.size()), args.data(), {"/fw/Tolvenor.elf", "/state/eeprom"}, out, err)};
    r.out = out.str();
    r.err = err.str();
    return r;
}

TEST(Options, DefaultsForAPerson) {
    const Parsed r = parse({});
    ASSERT_TRUE(r.outcome.options);
    const Options &o = *r.outcome.options;
    EXPECT_EQ(o.image, "/fw/Tolvenor.elf");
    EXPECT_EQ(o.serial, SerialMode::Stdio);
    EXPECT_EQ(o.chips, devices::full_sockets());
    EXPECT_EQ(o.eeprom_dir, "/state/eeprom");
    EXPECT_DOUBLE_EQ(o.twr_ms, 5.0);
    EXPECT_EQ(o.baud, 115200u);
    EXPECT_DOUBLE_EQ(o.quiet_ms, 50.0);
    EXPECT_FALSE(o.speed); // decided by the front end: 1 on a terminal, 0 when piped
    EXPECT_TRUE(o.skip_polling);
}

TEST(Options, EveryOptionTakesItsValue) {
    const Parsed r =
        parse({"--serial", "tcp:5000", "--chips",   "0,2=24c32,5-7", "--eeprom-dir", "none",   "--twr",       "10",
               "--speed",  "0",        "--quiet",   "200",           "--report",     "r.json", "--trace-vcd", "t.vcd",
               "--led",    "status",   "--no-skip", "--baud",        "9600",         "my.elf"});
    ASSERT_TRUE(r.outcome.options) << r.err;
    const Options &o = *r.outcome.options;
    EXPECT_EQ(o.image, "my.elf");
    EXPECT_EQ(o.serial, SerialMode::Tcp);
    EXPECT_EQ(o.tcp_port, 5000);
    EXPECT_EQ(format_chip_list(o.chips), "0,2=24c32,5-7");
    // "none" leaves the optional empty, while an empty string is refused, as the bad values below
    // show.
    EXPECT_FALSE(o.eeprom_dir);
    EXPECT_DOUBLE_EQ(o.twr_ms, 10.0);
    EXPECT_EQ(o.baud, 9600u);
    // An empty optional does not equal 0.0, so this also tells a given 0 from the unset speed of
    // the defaults.
    EXPECT_EQ(o.speed, 0.0);
    EXPECT_DOUBLE_EQ(o.quiet_ms, 200.0);
    EXPECT_EQ(o.report, "r.json");
    EXPECT_EQ(o.trace_vcd, "t.vcd");
    EXPECT_EQ(o.led, LedDisplay::Status);
    EXPECT_FALSE(o.skip_polling);
    EXPECT_EQ(parse({"--serial", "pty"}).outcome.options->serial, SerialMode::Pty);
}

TEST(Options, BadValuesGiveOneLineAndStatus2) {
    // Each row is a whole command line. Limits differ by option: --quiet refuses 0 where --speed
    // takes it, and a TCP port must fit in 16 bits, so 70000 fails. --seed refuses a sign, a hex
    // prefix and a suffix.
    const std::vector<std::vector<const char *>> cases = {
        {"--serial", "tcp:70000"}, {"--serial", "tcp:"},   {"--serial", "tcp:-1"},
        {"--serial", "com1"},      {"--chips", "8"},       {"--chips", "0-9"},
        {"--twr", "-1"},           {"--twr", "fast"},      {"--speed", "-2"},
        {"--quiet", "0"},          {"--led", "blink"},     {"--eeprom-dir", ""},
        {"--frobnicate"},          {"a.elf", "b.elf"},     {"--baud", "0"},
        {"--baud", "fast"},        {"--chips", "2=24c17"}, {"--chips", "0-3=24c256,3=24c32"},
        {"--seed", "-1"},          {"--seed", "0x10"},     {"--seed", "10k"},
        {"--chips", "2=24c04,3"},
    };
    for (const auto &args : cases) {
        const Parsed r = parse(args);
        EXPECT_FALSE(r.outcome.options) << args[0];
        EXPECT_EQ(r.outcome.exit_code, 2) << args[0];
        EXPECT_TRUE(r.err.starts_with("tolvenor-sim: ")) << r.err;
        // Exactly one newline: the message is a single line, with no help text after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST(Options, HelpExplainsEveryOptionWithAnExample) {
    const Parsed r = parse({"--help"});
    // Help leaves the options empty just as a bad value does; the status, 0 against 2, tells them
    // apart.
    EXPECT_FALSE(r.outcome.options);
    EXPECT_EQ(r.outcome.exit_code, 0);
    for (const char *name : {"--serial", "--chips", "--eeprom-dir", "--twr", "--baud", "--speed", "--quiet", "--report",
                             "--trace-vcd", "--led", "--no-skip", "IMAGE", "Example", "Ctrl-]"}) {
        EXPECT_NE(r.out.find(name), std::string::npos) << name;
    }
}

} // namespace
} // namespace tolvenor::cli
