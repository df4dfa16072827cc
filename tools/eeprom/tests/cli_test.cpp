// The command line: every bad input is one UsageError (one line, status 2
// in main), checked before anything is opened; bank lists.
#include <gtest/gtest.h>

#include "cli.h"
#include "commands/commands.h"

using namespace tolvenor::eeprom;

namespace {

// Builds an argv as main() would get it, program name first. The pointers lead into `args`, so
// that vector must not change once they are collected, and they are valid only until this function
// returns.
std::optional<Options> parse(std::vector<std::string> args) {
    args.insert(args.begin(), "tolvenor-eeprom");
    std::vector<char *> argv;
    for (auto &a : args) {
        argv.push_back(a.data());
    }
    return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// `says` is a fragment the error text must contain, so the wording around it is free to change.
struct BadCase {
    std::vector<std::string> args;
    const char *says;
};

TEST(CommandLine, EveryBadInputIsOneLine) {
    // The rows cover values, files and combinations of options. The range 0:4096 on a 24c32 is one
    // too far: the chip has 4096 bytes, so its last address is 4095.
    const std::vector<BadCase> cases = {
        {{"--sim", "read", "9", "-o", "x.bin"}, "not a bank"},
        {{"--sim", "read", "0", "5:1", "-o", "x.bin"}, "ends before"},
        {{"--sim", "read", "0", "0:4096", "-o", "x.bin", "--chip", "24c32"}, "beyond 4095"},
        {{"--sim", "read", "0", "-o", "/no/such/folder/x.bin"}, "no folder"},
        {{"--sim", "read", "0", "-o", "/tmp"}, "is a folder"},
        {{"--sim", "read", "0"}, "--output"},
        {{"--sim", "scan", "3-1"}, "runs backwards"},
        {{"--sim", "scan", "0,"}, "not a bank"},
        {{"--sim", "test", "0", "--patterns", ""}, "no pattern"},
        {{"--sim", "test", "0", "--patterns", "zeros,bogus"}, "unknown pattern"},
        {{"--sim", "test", "0", "--seed", "x"}, "--seed"},
        {{"--sim", "write", "0", "/nonexistent.bin"}, "cannot read"},
        {{"--sim", "write", "0", "/tmp"}, "is a folder"},
        {{"--sim", "scan", "--chip", "24c99"}, "not a kind"},
        {{"--sim", "scan", "--chip", "24c256"}, "reaches addresses 0 to 8191"},
        {{"--sim", "frobnicate"}, "frobnicate"},
        {{"read", "0", "-o", "x.bin"}, "--port"},
        {{"scan", "--", "--chips", "0"}, "need --sim"},
        {{"--sim", "--port", "/dev/null", "scan"}, "--port"},
        {{"--sim"}, "no command"},
        {{"--sim", "--reset", "scan"}, "--sim starts a fresh board"},
        {{"--tcp", "localhost:1", "--reset", "scan"}, "--reset needs --port"},
    };
    for (const auto &c : cases) {
        try {
            // Only a UsageError counts as a refusal. Returning normally is recorded as a failure,
            // and the loop goes on to the remaining rows.
            parse(c.args);
            ADD_FAILURE() << c.args[1] << " " << c.args.back() << ": accepted";
        } catch (const UsageError &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST(CommandLine, BankListsMergeRepeatsAndChipKindsSizeRanges) {
    // 5-7 opens into 5, 6 and 7, the second 6 and the second 0 are dropped, and the result comes
    // back sorted although 0 and 2 were given later.
    EXPECT_EQ(parse_banks({"5-7", "0", "6", "0,2"}), (std::vector<int>{0, 2, 5, 6, 7}));
    EXPECT_EQ(parse_banks({"all"}).size(), 8u);
    const auto o = parse({"--sim", "test", "1", "--chip", "24C32"});
    ASSERT_TRUE(o);
    // With no range typed, the test covers the whole chip, here 4096 bytes as 0 to 4095. The kind
    // is accepted in capitals too.
    EXPECT_EQ(o->test.range, (Range{0, 4095}));
    EXPECT_EQ(o->test.chip_size, 4096u);
    const auto plain = parse({"--sim", "scan"});
    ASSERT_TRUE(plain);
    // A scan that names no bank means all of them.
    EXPECT_TRUE(plain->scan_all);
}

// What a backup or a saved copy is put back with: the same connection, a
// line a shell takes as it stands.
TEST(CommandLine, TheRestoreCommandIsTheSameConnectionsWrite) {
    struct Case {
        std::vector<std::string> args;
        const char *file;
        const char *says;
    };
    // The original command word is replaced by the write, while the connection and chip options
    // are kept. Simulator arguments must stay last, behind the `--`. In the third row the quote in
    // the file name closes the quoted string, adds an escaped quote and opens the string again;
    // names without special characters stay unquoted.
    const std::vector<Case> cases = {
        {{"--port", "/dev/ttyACM0", "scan"}, "/s/b.hex", "tolvenor-eeprom --port /dev/ttyACM0 write 2 /s/b.hex"},
        {{"--tcp", "127.0.0.1:5000", "--chip", "24c32", "scan"},
         "b.hex",
         "tolvenor-eeprom --tcp 127.0.0.1:5000 --chip 24c32 write 2 b.hex"},
        {{"--sim", "scan", "--", "--chips", "0,2"},
         "/s/it's here.hex",
         "tolvenor-eeprom --sim write 2 '/s/it'\\''s here.hex' -- --chips 0,2"},
    };
    for (const auto &c : cases) {
        const auto o = parse(c.args);
        ASSERT_TRUE(o);
        EXPECT_EQ(restore_command(*o, 2, c.file), c.says);
    }
}

} // namespace
