// gdb-multiarch against tolvenor-sim --gdb: the console typed through the
// TCP front end, the debugger in batch mode. Line stepping and variables
// use the debugging image (make firmware-debug: the release image inlines
// trata_usart into the main loop); holding at reset uses the release one.
// Skipped where gdb-multiarch or the image is missing.
#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

#include "program.h"

namespace tolvenor::cli::testing {
namespace {

using namespace console;

const std::string kGdb = GDB_MULTIARCH;
const std::string kDebugImage = TOLVENOR_FIRMWARE_DEBUG_ELF;

#define REQUIRE_GDB()                                                                                                  \
    TOLVENOR_REQUIRE_IMAGE();                                                                                          \
    if (kGdb.empty() || kGdb.ends_with("NOTFOUND")) GTEST_SKIP() << "gdb-multiarch not installed"

// The number after `prefix` in `text`, or -1.
int port_after(const std::string &text, const std::string &prefix) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(prefix + "([0-9]+)"))) {
        return -1;
    }
    return std::stoi(m[1]);
}

// The simulator's options: its console on a TCP port, a GDB server, and
// (`hold`) the core held at the reset vector until the debugger resumes it.
std::vector<std::string> debugged_options(bool hold) {
    std::vector<std::string> o{"--serial", "tcp:0", "--gdb", "0", "--eeprom-dir", "none", "--led", "none"};
    if (hold) {
        o.emplace_back("--gdb-wait");
    }
    return o;
}

// A process's peak resident memory in kB (VmHWM), or -1.
long peak_rss_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// The seconds of virtual time in each `monitor time` answer of `out`.
std::vector<double> virtual_times(const std::string &out) {
    std::vector<double> t;
    const std::regex re("virtual time ([0-9.]+) s");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it) {
        t.push_back(std::stod((*it)[1]));
    }
    return t;
}

// tolvenor-sim (held at the reset vector unless `hold` is false), its
// console on a TCP port with a client connected.
class DebuggedSim {
public:
    explicit DebuggedSim(std::string image = kImage, bool hold = true)
        : image_(std::move(image)), sim_(sim(debugged_options(hold), image_)) {
        EXPECT_TRUE(sim_.wait_stderr("gdb server on")) << sim_.err();
        EXPECT_TRUE(sim_.wait_stderr("serial port 127.0.0.1:")) << sim_.err();
        gdb_port_ = port_after(sim_.err(), "gdb server on 127\\.0\\.0\\.1:");
        const int serial_port = port_after(sim_.err(), "serial port 127\\.0\\.0\\.1:");
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(serial_port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    }
    ~DebuggedSim() { ::close(fd_); }

    Subprocess &process() { return sim_; }
    // gdb-multiarch in batch mode on the image, connected, running `commands`;
    // the image names its sources relative to the checkout.
    std::vector<std::string> gdb(const std::vector<std::string> &commands) const {
        std::vector<std::string> args{kGdb,
                                      "-batch",
                                      "-nx",
                                      "-ex",
                                      "set confirm off",
                                      "-ex",
                                      std::string("directory ") + TOLVENOR_SOURCE_DIR,
                                      "-ex",
                                      "target remote 127.0.0.1:" + std::to_string(gdb_port_)};
        for (const auto &c : commands) {
            args.insert(args.end(), {"-ex", c});
        }
        args.push_back(image_);
        return args;
    }
    // Console bytes until `needle` arrives (false when nothing comes for a minute).
    bool read_until(std::string_view needle) {
        while (console_.find(needle) == std::string::npos) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 60'000) <= 0) {
                return false;
            }
            char buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) {
                return false;
            }
            console_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    void type(std::string_view text) {
        ASSERT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::string &console() { return console_; }
    // Everything left on the console once the program has closed it.
    std::string drain() {
        read_until(std::string(1, '\0') + "never sent");
        return console_;
    }

private:
    std::string image_;
    Subprocess sim_;
    int gdb_port_ = -1;
    int fd_ = -1;
    std::string console_;
};

TEST(GdbProgram, BreakStepWatchPeekInterruptAndDetachOnTheConsole) {
    REQUIRE_GDB();
    if (!std::filesystem::exists(kDebugImage)) {
        GTEST_SKIP() << "debugging image not built: " << kDebugImage;
    }
    DebuggedSim board(kDebugImage);
    Subprocess gdb(board.gdb({
        "break trata_usart",
        "continue", // the test types '1' once the menu is out
        "print carac",
        "next",
        "step",
        "finish",
        "print banco",
        "delete",
        "watch banco",
        "continue", // the test types '3': the console selects bank 3
        "set var banco = 5",
        "delete",
        "x/wx 0x40004400",
        "x/wx 0x40004400",
        "echo MARK-RUN\\n",
        "continue", // the test interrupts once the menu shows bank 5
        "echo MARK-AGAIN\\n",
        "continue", // the test types '1', sees the answer and interrupts again
        "monitor help",
        "detach",
    }));

    ASSERT_TRUE(board.read_until(menu())) << board.console();
    board.type("1");
    // Printed while gdb steps and finishes; the '3' is taken by the main
    // loop only once the watchpoint is set.
    ASSERT_TRUE(board.read_until(kBankPrompt)) << board.console() << gdb.out() << gdb.err();
    board.type("3");
    // Written by the console as 3, then set to 5 by the debugger before the
    // console prints it.
    ASSERT_TRUE(board.read_until(bank_selected(5) + back_to_menu(5))) << board.console() << gdb.out() << gdb.err();
    // The menu with bank 5 comes out only once gdb has continued.
    ASSERT_TRUE(gdb.wait_stdout("MARK-RUN")) << gdb.out();
    gdb.signal(SIGINT);
    // Interrupted, then continued: the console answers a key again.
    ASSERT_TRUE(gdb.wait_stdout("MARK-AGAIN")) << gdb.out();
    board.console().clear();
    board.type("1");
    ASSERT_TRUE(board.read_until(kBankPrompt)) << board.console() << gdb.out() << gdb.err();
    gdb.signal(SIGINT);
    EXPECT_EQ(gdb.wait(), 0) << gdb.err();
    // gdb prints what the monitor says on its standard error.
    const std::string out = gdb.out() + gdb.err();

    EXPECT_TRUE(std::regex_search(out, std::regex("Breakpoint 1, trata_usart \\(carac=(carac@entry=)?49 '1'\\)")))
        << out;
    EXPECT_NE(out.find("$1 = 49 '1'"), std::string::npos) << out;
    // finish: back in the caller, at the call.
    EXPECT_TRUE(
        std::regex_search(out, std::regex("in passo_laco_principal \\(\\)[^\n]*\n[0-9]+\\s+trata_usart\\(carac\\);")))
        << out;
    EXPECT_NE(out.find("$2 = 8 '\\b'"), std::string::npos) << out; // no bank selected yet
    // The watchpoint stops a few instructions after the store (at the end
    // of its block, as the DWT's asynchronous watchpoints do): in the
    // function that made it or in the one it calls next.
    EXPECT_TRUE(std::regex_search(out, std::regex("watchpoint 2: banco\\s+Old value = 8 '\\\\b'\\s+New value = 3 "
                                                  "'\\\\003'\\s+0x[0-9a-f]+ in (trata_banco|copia) ")))
        << out;
    // Looking at the status register changes none of its flags (TXE, TC, RXNE).
    std::smatch sr;
    ASSERT_TRUE(std::regex_search(out, sr, std::regex("0x40004400:\\s+(0x[0-9a-f]+)\\s+0x40004400:\\s+(0x[0-9a-f]+)")))
        << out;
    EXPECT_EQ(sr[1], sr[2]);
    EXPECT_EQ(std::stoul(sr[1].str(), nullptr, 16) & 0xC0u, 0xC0u) << "TXE and TC set on an idle line";
    EXPECT_TRUE(
        std::regex_search(out, std::regex("received signal SIGINT(.|\n)*MARK-AGAIN(.|\n)*received signal SIGINT")))
        << out;
    EXPECT_NE(out.find("chip insert N"), std::string::npos) << out;
    EXPECT_NE(out.find("(Remote target) detached]"), std::string::npos) << out;

    // Detached: no breakpoint is left, and the board runs on.
    board.console().clear();
    board.type("4");
    EXPECT_TRUE(board.read_until(bank_selected(4))) << board.console();
    board.process().signal(SIGTERM);
    EXPECT_EQ(board.process().wait(), 128 + SIGTERM);
}

// A run without a debugger's peak resident memory, for comparison: the
// same board, menu out, the same keys.
long peak_rss_without_debugger() {
    Subprocess board(sim({"--serial", "tcp:0", "--eeprom-dir", "none", "--led", "none"}));
    if (!board.wait_stderr("serial port 127.0.0.1:")) {
        return -1;
    }
    const int port = port_after(board.err(), "serial port 127\\.0\\.0\\.1:");
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string console;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        for (const char *key : {"1", "3"}) {
            while (console.find(key[0] == '1' ? menu() : kBankPrompt) == std::string::npos) {
                pollfd p{fd, POLLIN, 0};
                char buf[4096];
                if (::poll(&p, 1, 60'000) <= 0) {
                    break;
                }
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) {
                    break;
                }
                console.append(buf, static_cast<std::size_t>(n));
            }
            (void)!::write(fd, key, 1);
        }
        ::usleep(300'000);
    }
    const long kb = peak_rss_kb(board.pid());
    ::close(fd);
    board.signal(SIGTERM);
    board.wait();
    return kb;
}

// Resident memory a debugger's session may add to a run without one.
constexpr long kRssMarginKb = 8 * 1024;

// Write watchpoints with virtual time running under them (at least a
// second) and keys typed over TCP while they are set. Each stop comes
// where the store is, the simulator keeps its memory, and it never dies
// of a signal of its own.
struct WatchCase {
    const char *name;
    bool debug_image;
    bool hold;                               // held at reset, else attached to the running bench
    std::vector<std::string> before;         // gdb commands before the watchpoint
    std::vector<std::string> expected_stops; // "Old value = ... New value = ..." in order
};

void PrintTo(const WatchCase &c, std::ostream *os) { *os << c.name; }

class GdbWatch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(GdbWatch, StopsAtTheStoreAcrossASecondOfTypedKeysAndKeepsItsMemory) {
    REQUIRE_GDB();
    const WatchCase &c = GetParam();
    if (c.debug_image && !std::filesystem::exists(kDebugImage)) {
        GTEST_SKIP() << "debugging image not built";
    }
    const long baseline_kb = peak_rss_without_debugger();
    DebuggedSim board(c.debug_image ? kDebugImage : kImage, c.hold);
    if (!c.hold) {
        ASSERT_TRUE(board.read_until(menu())) << board.console();
    }
    std::vector<std::string> commands = c.before;
    for (const char *cmd : {"watch banco", "monitor time", "echo MARK-WATCH\\n"}) {
        commands.emplace_back(cmd);
    }
    for (std::size_t i = 0; i < c.expected_stops.size(); ++i) {
        commands.emplace_back("continue");
    }
    for (const char *cmd : {"monitor time", "print banco", "detach"}) {
        commands.emplace_back(cmd);
    }
    Subprocess gdb(board.gdb(commands));

    if (c.hold) {
        ASSERT_TRUE(board.read_until(menu())) << board.console() << gdb.out() << gdb.err();
    }
    ASSERT_TRUE(gdb.wait_stdout("MARK-WATCH")) << gdb.out() << gdb.err();
    board.console().clear();
    board.type("1");
    ASSERT_TRUE(board.read_until(kBankPrompt)) << board.console() << gdb.out() << gdb.err();
    // The board waits for the digit, the watchpoint set. Paced, it runs
    // below real time then (every instruction, each store seen by the
    // watchpoint's hook): a longer pause where the start-up second does
    // not already count.
    ::usleep(c.hold ? 1'200'000 : 3'000'000);
    board.type("3");
    EXPECT_EQ(gdb.wait(), 0) << gdb.err();
    const std::string out = gdb.out() + gdb.err();

    std::size_t at = 0;
    for (const std::string &stop : c.expected_stops) {
        std::smatch m;
        const std::string rest = out.substr(at);
        ASSERT_TRUE(std::regex_search(rest, m, std::regex("watchpoint [0-9]+: banco\\s+" + stop))) << out;
        at += static_cast<std::size_t>(m.position(0) + m.length(0));
    }
    // The last stop is the digit's store, in the console's code.
    EXPECT_TRUE(std::regex_search(out.substr(at), std::regex("^[^\\n]*\\n0x[0-9a-f]+ in (trata_banco|copia) "))) << out;
    EXPECT_EQ(out.find("Ignoring packet error"), std::string::npos) << out;
    EXPECT_EQ(out.find("Invalid remote reply"), std::string::npos) << out;
    const auto times = virtual_times(out);
    ASSERT_EQ(times.size(), 2u) << out;
    EXPECT_GE(times[1] - times[0], 1.0) << "virtual time run with the watchpoint set\n" << out;
    const long kb = peak_rss_kb(board.process().pid());
    EXPECT_GT(kb, 0);
    EXPECT_LT(kb, baseline_kb + kRssMarginKb)
        << "peak RSS " << kb << " kB, without a debugger " << baseline_kb << " kB";
    std::cerr << "[figures] " << c.name << ": peak RSS " << kb << " kB (without a debugger " << baseline_kb
              << " kB), virtual time under the watchpoint " << times[1] - times[0] << " s\n";
    // Detached, it ends by the signal it is sent, not by one of its own.
    board.process().signal(SIGTERM);
    EXPECT_EQ(board.process().wait(), 128 + SIGTERM) << board.process().err();
}

INSTANTIATE_TEST_SUITE_P(Images, GdbWatch,
                         ::testing::Values(
                             // From reset: the start-up code's copy of .data is the first store.
                             WatchCase{"release_from_reset",
                                       false,
                                       true,
                                       {},
                                       {"Old value = 0 .*\\s+New value = 8 ", "Old value = 8 .*\\s+New value = 3 "}},
                             // From a breakpoint on the debugging image, once the program runs.
                             WatchCase{"debug_from_breakpoint",
                                       true,
                                       true,
                                       {"break main", "continue", "delete"},
                                       {"Old value = 8 .*\\s+New value = 3 "}},
                             // Attached to a bench already running: the attach halts the core.
                             WatchCase{"release_attached", false, false, {}, {"Old value = 8 .*\\s+New value = 3 "}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(GdbProgram, HeldAtResetStepsOneInstructionOfVirtualTimeAndKillEndsTheRun) {
    REQUIRE_GDB();
    DebuggedSim board;
    Subprocess gdb(board.gdb({"monitor time", "print/x $pc", "print/x *(unsigned *)4", "stepi", "monitor time",
                              "monitor type 1", "monitor chip remove 3", "monitor chip insert 9", "kill"}));
    EXPECT_EQ(gdb.wait(), 0) << gdb.err();
    // gdb prints what the monitor says on its standard error.
    const std::string out = gdb.out() + gdb.err();
    EXPECT_NE(out.find("virtual time 0.000000000 s (0 ns), 0 instructions"), std::string::npos) << out;
    // The core waits at the reset vector: PC is the vector's entry without its Thumb bit.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("\\$1 = (0x[0-9a-f]+)\\s+\\$2 = (0x[0-9a-f]+)"))) << out;
    EXPECT_EQ(std::stoul(m[1].str(), nullptr, 16), std::stoul(m[2].str(), nullptr, 16) & ~1ul);
    // gdb steps by a breakpoint on the instruction it decodes as next; each
    // instruction run is one cycle of the 16 MHz HSI, 62.5 ns, counted down
    // to the nanosecond.
    ASSERT_TRUE(std::regex_search(out, m, std::regex("\\(([0-9]+) ns\\), ([12]) instructions"))) << out;
    EXPECT_EQ(std::stoul(m[1].str()), std::stoul(m[2].str()) * 125 / 2) << out;
    EXPECT_NE(out.find("typed 1 byte(s)"), std::string::npos) << out;
    EXPECT_NE(out.find("socket 3 empty"), std::string::npos) << out;
    EXPECT_NE(out.find("usage: monitor chip insert N | monitor chip remove N (N: socket 0 to 7)"), std::string::npos)
        << out;
    EXPECT_EQ(board.process().wait(), 0) << board.process().err();
    EXPECT_EQ(board.drain(), "") << "nothing ran while the debugger held the core";
}

} // namespace
} // namespace tolvenor::cli::testing
