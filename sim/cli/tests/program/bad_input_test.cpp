// Bad input: one line on stderr, exit status 2, nothing overwritten.
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "program.h"

namespace tolvenor::cli::testing {
namespace {

namespace fs = std::filesystem;

// Runs the simulator as a child process with unusable arguments or refused outputs and checks its
// exit status, its error line and the files left on disk. The fixture's tests go through one
// helper, which puts a trace path and a report path in front of the given arguments; both files
// already hold text, so a run that opened them for writing too early would show. The last test
// stands outside the fixture: there the options are valid and only the writing fails, so the
// status is 1 instead of 2.
class BadInput : public ::testing::Test {
protected:
    void SetUp() override {
        TOLVENOR_REQUIRE_IMAGE();
        std::ofstream(dir_ / "trace.vcd") << "earlier trace";
        std::ofstream(dir_ / "run.json") << "earlier report";
    }
    // Runs with `args` (no image added) and checks the refusal.
    void expect_refused(std::vector<std::string> args, const std::string &reason) {
        // The existing outputs are named in every call, ahead of the case's own arguments, so each
        // refusal also proves that neither file was truncated.
        args.insert(args.begin(),
                    {kSim, "--speed", "0", "--trace-vcd", dir_ / "trace.vcd", "--report", dir_ / "run.json"});
        const Result r = run(args);
        EXPECT_EQ(r.status, 2) << reason << "\n" << r.err;
        EXPECT_TRUE(r.err.starts_with("tolvenor-sim: ")) << r.err;
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
        // Exactly one newline: a usage text or a second complaint after the first would fail here.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(dir_.path() / "trace.vcd"), "earlier trace");
        EXPECT_EQ(read_file(dir_.path() / "run.json"), "earlier report");
    }
    // GoogleTest builds a new fixture object for each test, so files made by one test are not seen
    // by the next.
    TempDir dir_;
};

TEST_F(BadInput, Images) {
    std::ofstream(dir_ / "text.elf") << "not an image at all";
    fs::create_directories(dir_.path() / "folder.elf");
    expect_refused({dir_ / "missing.elf"}, "cannot open firmware image " + (dir_ / "missing.elf"));
    expect_refused({dir_ / "folder.elf"}, "is not a regular file");
    expect_refused({dir_ / "text.elf"}, "is not an ELF file");
    // Gets past the ELF check that stops text.elf, and fails on the kind of ELF instead.
    expect_refused({"/proc/self/exe"}, "is not a 32-bit little-endian ARM ELF"); // this host's own program
}

TEST_F(BadInput, UnreadableImage) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads any file";
    }
    fs::copy_file(kImage, dir_.path() / "locked.elf");
    fs::permissions(dir_.path() / "locked.elf", fs::perms::none);
    expect_refused({dir_ / "locked.elf"}, "cannot read firmware image");
}

TEST_F(BadInput, EepromFileOfTheWrongSizeIsLeftAlone) {
    fs::create_directories(dir_.path() / "chips");
    // One byte short of the expected 8192; the fill byte makes padding or a rewrite visible below.
    std::ofstream(dir_ / "chips/bank3.bin") << std::string(8191, '\x5A');
    expect_refused({"--eeprom-dir", dir_ / "chips", kImage}, "bank3.bin has 8191 bytes, expected 8192");
    EXPECT_EQ(read_file(dir_.path() / "chips" / "bank3.bin"), std::string(8191, '\x5A'));
    // Bank 0 has no file, and none may appear: the wrong size in bank 3 has to be found before
    // missing banks are created.
    EXPECT_FALSE(fs::exists(dir_.path() / "chips" / "bank0.bin"));
}

// Chips that would answer at one bus address, from the start or once a fault
// puts one in: refused before any file is made.
TEST_F(BadInput, ChipsSharingABusAddress) {
    const std::string chips = dir_ / "chips";
    // Socket 2 gets one kind from the range 0-7 and another by its own entry.
    expect_refused({"--eeprom-dir", chips, "--chips", "0-7=24c02,2=24c16", kImage}, "socket 2 is given two kinds");
    expect_refused({"--eeprom-dir", chips, "--chips", "2=24c16,5", kImage},
                   "the 24c16 in socket 2 (0x50-0x57) and the 24c64 in socket 5 (0x55) answer at the same bus address");
    // Only socket 2 is filled at the start; the clash at 0x53 would come at 1 s, yet it is refused
    // up front.
    expect_refused({"--eeprom-dir", chips, "--chips", "2=24c04", "--fault", "insert:chip=3,at=1s", kImage},
                   "a chip inserted by --fault cannot share the bus: the 24c04 in socket 2 (0x52-0x53) and the 24c64 "
                   "in socket 3 (0x53)");
    EXPECT_FALSE(fs::exists(chips));
}

TEST_F(BadInput, OptionValues) {
    expect_refused({"--chips", "0,8", kImage}, "unknown chip 8");
    expect_refused({"--speed", "fast", kImage}, "--speed");
    // Above 65535; cut to the 16 bits make_tcp_link() takes, it would pass as port 34463 (99999 -
    // 65536).
    expect_refused({"--serial", "tcp:99999", kImage}, "invalid TCP port");
    expect_refused({"--twr", "-5", kImage}, "--twr");
}

TEST_F(BadInput, TcpPortInUse) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // The port stays 0, so the system picks a free one, which getsockname() reads back; the socket
    // stays open until after the check to keep that port taken.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    const std::string port = std::to_string(ntohs(a.sin_port));
    expect_refused({"--serial", "tcp:" + port, kImage}, "TCP port " + port + " is in use");
    ::close(fd);
}

// An output the system refuses (/dev/full: every write fails with ENOSPC)
// is a failed run: one line naming it, status 1; the run itself is whole.
TEST(WriteError, EachRefusedOutputIsOneLineAndStatusOne) {
    TOLVENOR_REQUIRE_IMAGE();
    if (!fs::is_character_file("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    struct Case {
        std::vector<std::string> options;
        std::string line;
    };
    for (const Case &c : {Case{{"--report", "/dev/full"}, "cannot write report /dev/full: "},
                          Case{{"--trace-vcd", "/dev/full"}, "cannot write trace /dev/full: "}}) {
        auto args = sim(c.options);
        // Position 3 must fall between whole options, since a pair split there would change its
        // meaning.
        args.insert(args.begin() + 3, {"--eeprom-dir", "none"});
        const Result r = run(args, "12");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(r.err.starts_with("tolvenor-sim: " + c.line)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // The transcript still reaches its end, so the failed file did not cut the run short.
        EXPECT_TRUE(r.out.ends_with(console::back_to_menu(2))) << r.out;
    }
    // Writing to a temporary file and renaming it over the target would replace the device with a
    // regular file.
    EXPECT_TRUE(fs::is_character_file("/dev/full")) << "the device is still a device";
    EXPECT_FALSE(fs::exists("/dev/full.tmp"));

    // Standard output: the transcript, and the help.
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"--speed", "0", "--eeprom-dir", "none", kImage},
          std::vector<std::string>{"--help"}}) {
        // The shell takes kSim as $0 and the options as "$@"; only standard output is redirected,
        // so the error line is still captured, and the shell's status is the simulator's.
        std::vector<std::string> args = {"/bin/sh", "-c", "\"$0\" \"$@\" > /dev/full", kSim};
        args.insert(args.end(), options.begin(), options.end());
        const Result r = run(args, "12");
        EXPECT_EQ(r.status, 1) << options[0] << ": " << r.err;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(r.err.rfind("tolvenor-sim: cannot write standard output: No space left on device", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

} // namespace
} // namespace tolvenor::cli::testing
