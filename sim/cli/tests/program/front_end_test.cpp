// The interactive front ends: a pseudo-terminal and a TCP port, each with a
// client that connects, types and reads the replies.
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "program.h"
#include "tolvenor/support/exec_args.h"

namespace tolvenor::cli::testing {
namespace {

using namespace console;

// Reads `fd` until `needle` arrives or nothing comes for the guard.
bool read_until(int fd, std::string &got, std::string_view needle) {
    while (got.find(needle) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60'000) <= 0) {
            return false;
        }
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            return false;
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// `args` on a terminal of its own (forkpty); its pid, and the terminal's master side in `master`.
pid_t spawn_on_terminal(const std::vector<std::string> &args, int &master) {
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        const auto argv = tolvenor::support::exec_args(args);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

int exit_status(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// tolvenor-sim on a terminal of its own (forkpty): raw while it runs, the
// serial bytes unchanged, and the terminal as it was after `leave`.
void run_on_terminal(const std::function<void(pid_t, int)> &leave, int expected_status) {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const auto args = sim({"--eeprom-dir", "none", "--led", "none"});
        const auto argv = tolvenor::support::exec_args(args);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios before{};
    ::tcgetattr(slave, &before);
    ASSERT_NE(before.c_lflag & ICANON, 0u); // a fresh terminal is cooked

    std::string got;
    ASSERT_TRUE(read_until(master, got, "Entre com sua opcao->")) << got;
    // The hint goes to stderr, which here is the same terminal; the serial bytes follow unchanged.
    EXPECT_EQ(got, "tolvenor-sim: the board's console is this terminal; Ctrl-] quits\r\n" + power_up());
    termios during{};
    ::tcgetattr(slave, &during);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(during.c_oflag & OPOST, 0u);

    ASSERT_EQ(::write(master, "1", 1), 1); // no local echo: only the board's
    got.clear();
    ASSERT_TRUE(read_until(master, got, "(0 a 7)")) << got;
    EXPECT_EQ(got, "1" + kBankPrompt);

    leave(pid, master);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), expected_status);
    termios after{};
    ::tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    ::close(slave);
    ::close(master);
}

TEST(FrontEnds, ThisTerminalIsRestoredAfterCtrlRightBracket) {
    TOLVENOR_REQUIRE_IMAGE();
    run_on_terminal([](pid_t, int master) { ASSERT_EQ(::write(master, "\x1d", 1), 1); }, 0);
}

TEST(FrontEnds, ThisTerminalIsRestoredAfterSigterm) {
    TOLVENOR_REQUIRE_IMAGE();
    run_on_terminal([](pid_t pid, int) { ::kill(pid, SIGTERM); }, 128 + SIGTERM);
}

// As fast as it goes, and paced: the paced run sleeps between the board's
// events and, once the board is quiet, until a key arrives.
class PseudoTerminal : public ::testing::TestWithParam<const char *> {};

TEST_P(PseudoTerminal, ClientTypesAndReads) {
    TOLVENOR_REQUIRE_IMAGE();
    Subprocess p({kSim, "--speed", GetParam(), "--serial", "pty", "--eeprom-dir", "none", kImage});
    ASSERT_TRUE(p.wait_stderr(")\n")) << p.err();
    std::smatch m;
    const std::string err = p.err();
    ASSERT_TRUE(std::regex_search(err, m, std::regex("serial port (/dev/pts/[0-9]+) "))) << err;

    const int fd = ::open(m[1].str().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    std::string got;
    ASSERT_TRUE(read_until(fd, got, "Entre com sua opcao->")) << got;
    EXPECT_EQ(got, power_up()); // raw: "\n\r" arrives untranslated
    ASSERT_EQ(::write(fd, "1", 1), 1);
    got.clear();
    ASSERT_TRUE(read_until(fd, got, "(0 a 7)")) << got;
    EXPECT_EQ(got, "1" + kBankPrompt);
    ASSERT_EQ(::write(fd, "3", 1), 1);
    ASSERT_TRUE(read_until(fd, got, kMenuPrompt)) << got;
    EXPECT_EQ(got, bank_selection_seen(3));
    ::close(fd);

    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 128 + SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Speeds, PseudoTerminal, ::testing::Values("0", "20"),
                         [](const auto &info) { return std::string("speed_") + info.param; });

TEST(FrontEnds, TcpServesOneClientAtATimeOnLoopback) {
    TOLVENOR_REQUIRE_IMAGE();
    Subprocess p(sim({"--serial", "tcp:0", "--eeprom-dir", "none"}));
    ASSERT_TRUE(p.wait_stderr(")\n")) << p.err();
    std::smatch m;
    const std::string err = p.err();
    ASSERT_TRUE(std::regex_search(err, m, std::regex("serial port 127\\.0\\.0\\.1:([0-9]+) "))) << err;

    auto connect_client = [port = static_cast<std::uint16_t>(std::stoi(m[1].str()))] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 ? fd : -1;
    };
    const int client = connect_client();
    ASSERT_GE(client, 0);
    std::string got;
    // What the board sent before anyone connected is delivered on connect.
    ASSERT_TRUE(read_until(client, got, "Entre com sua opcao->")) << got;
    EXPECT_EQ(got, power_up());

    const int second = connect_client(); // turned away while the first is served
    std::string none;
    EXPECT_FALSE(read_until(second, none, "x"));
    EXPECT_EQ(none, "");
    ::close(second);

    ASSERT_EQ(::send(client, "9", 1, 0), 1);
    got.clear();
    ASSERT_TRUE(read_until(client, got, "opcao->")) << got;
    EXPECT_EQ(got, "9" + kInvalidOption + back_to_menu());
    ::close(client);

    p.signal(SIGINT);
    EXPECT_EQ(p.wait(), 128 + SIGINT);
}

// In pty and tcp mode the simulator's own terminal (in the foreground) takes
// Ctrl-] to end the run with status 0; it still shows output as usual, Ctrl-C
// still raises SIGINT, and it is put back at the end.
TEST(FrontEnds, CtrlRightBracketOnTheSimulatorsTerminalEndsPtyAndTcpModes) {
    TOLVENOR_REQUIRE_IMAGE();
    for (const std::string mode : {"pty", "tcp:0"}) {
        SCOPED_TRACE(mode);
        int master = -1;
        const pid_t pid = spawn_on_terminal(sim({"--serial", mode, "--eeprom-dir", "none", "--led", "none"}), master);
        ASSERT_GE(pid, 0);
        const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        termios before{};
        ::tcgetattr(slave, &before);
        std::string got;
        ASSERT_TRUE(read_until(master, got, "ends the simulator\r\n")) << got;
        EXPECT_NE(got.find("tolvenor-sim: serial port "), std::string::npos) << got;
        termios during{};
        ::tcgetattr(slave, &during);
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_NE(during.c_lflag & ISIG, 0u);
        EXPECT_NE(during.c_oflag & OPOST, 0u);

        ASSERT_EQ(::write(master, "q", 1), 1); // not the board's: a reminder, not echoed
        got.clear();
        ASSERT_TRUE(read_until(master, got, "do not reach the board")) << got;
        ASSERT_EQ(::write(master, "\x1d", 1), 1);
        EXPECT_EQ(exit_status(pid), 0);
        termios after{};
        ::tcgetattr(slave, &after);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cc[VSUSP], before.c_cc[VSUSP]);
        ::close(slave);
        ::close(master);
    }
}

// The client command the simulator suggests, run as printed on a terminal of
// its own: each key reaches the board as it is typed (a line-mode client such
// as nc holds keys back until Enter), and the client's own quit keys end it.
TEST(FrontEnds, SuggestedClientsSendEachKeyAtOnce) {
    TOLVENOR_REQUIRE_IMAGE();
    struct Client {
        std::string mode, program, quit;
    };
    for (const Client &c : {Client{"pty", "picocom", "\x01\x18"}, Client{"tcp:0", "socat", "\x1d"}}) {
        SCOPED_TRACE(c.program);
        if (std::system(("command -v " + c.program + " >/dev/null").c_str()) != 0) {
            ADD_FAILURE() << c.program << " is not installed (scripts/bootstrap installs it)";
            continue;
        }
        Subprocess p(sim({"--serial", c.mode, "--eeprom-dir", "none"}));
        ASSERT_TRUE(p.wait_stderr(")\n")) << p.err();
        std::smatch m;
        const std::string err = p.err();
        ASSERT_TRUE(std::regex_search(err, m, std::regex("\\(e\\.g\\. ([^;]+); "))) << err;
        std::vector<std::string> command;
        std::istringstream words(m[1].str());
        for (std::string w; words >> w;) {
            command.push_back(w);
        }
        ASSERT_EQ(command.front(), c.program) << err;

        int master = -1;
        const pid_t client = spawn_on_terminal(command, master);
        ASSERT_GE(client, 0);
        std::string got;
        ASSERT_TRUE(read_until(master, got, "Entre com sua opcao->")) << got;
        ASSERT_EQ(::write(master, "1", 1), 1); // no Enter
        got.clear();
        ASSERT_TRUE(read_until(master, got, "(0 a 7)")) << got;
        EXPECT_NE(got.find("1" + kBankPrompt), std::string::npos) << got;
        ASSERT_EQ(::write(master, c.quit.data(), c.quit.size()), static_cast<ssize_t>(c.quit.size()));
        EXPECT_EQ(exit_status(client), 0);
        ::close(master);
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait(), 128 + SIGTERM);
    }
}

} // namespace
} // namespace tolvenor::cli::testing
