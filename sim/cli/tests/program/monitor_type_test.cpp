// `monitor type` through the GDB server, from a bare remote-protocol client
// (no gdb needed): the console holds one key at a time, so typed text must
// go in as piped input does, one byte once the board is quiet, and text
// typed while the core is held at reset must wait for the banner.
#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "program.h"

namespace tolvenor::cli::testing {
namespace {

using namespace console;

// A TCP connection to one of the simulator's ports on 127.0.0.1.
class LocalSocket {
public:
    explicit LocalSocket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    }
    ~LocalSocket() { ::close(fd_); }
    LocalSocket(const LocalSocket &) = delete;
    LocalSocket &operator=(const LocalSocket &) = delete;

    void write(std::string_view bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads until `done(received)` (true) or nothing comes for a minute (false).
    bool read_until(const std::function<bool(const std::string &)> &done) {
        while (!done(received)) {
            pollfd p{fd_, POLLIN, 0};
            char buf[4096];
            if (::poll(&p, 1, 60'000) <= 0) {
                return false;
            }
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) {
                return false;
            }
            received.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    bool read_until(std::string_view needle) {
        return read_until([needle](const std::string &in) { return in.find(needle) != std::string::npos; });
    }
    std::string received;

private:
    int fd_;
};

// The GDB server's remote protocol, with acks.
class RemoteClient {
public:
    explicit RemoteClient(int port) : socket_(port) {}

    void send(std::string_view payload) {
        unsigned sum = 0;
        for (const char c : payload) {
            sum += static_cast<unsigned char>(c);
        }
        char tail[4];
        std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFFu);
        socket_.write("$" + std::string(payload) + tail);
    }
    // `monitor TEXT`: the server's answer as text ("" when none came in a minute).
    std::string monitor(std::string_view text) {
        std::string hex;
        for (const char c : text) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
            hex += two;
        }
        socket_.received.clear();
        send("qRcmd," + hex);
        // A whole packet: $payload#cs
        const auto whole = [](const std::string &in) {
            const auto hash = in.find('#', in.find('$'));
            return in.find('$') != std::string::npos && hash != std::string::npos && hash + 2 < in.size();
        };
        if (!socket_.read_until(whole)) {
            return {};
        }
        socket_.write("+");
        const std::string &in = socket_.received;
        const auto start = in.find('$') + 1;
        std::string out;
        for (std::size_t i = start; i + 1 < in.find('#', start); i += 2) {
            out += static_cast<char>(std::stoi(in.substr(i, 2), nullptr, 16));
        }
        return out;
    }
    // Attaching halted the core; leaving lets it run (and type) again.
    void detach() {
        socket_.received.clear();
        send("D");
        socket_.read_until([](const std::string &in) { return in.find("#") != std::string::npos; });
    }

private:
    LocalSocket socket_;
};

int port_after(const std::string &err, const std::string &prefix) {
    const auto at = err.find(prefix);
    return at == std::string::npos ? -1 : std::atoi(err.c_str() + at + prefix.size());
}

// Bank 5 holds 0x5A everywhere; an erase would show.
class MonitorType : public ::testing::Test {
protected:
    void SetUp() override {
        TOLVENOR_REQUIRE_IMAGE();
        std::filesystem::create_directories(dir_.path() / "chips");
        std::ofstream(dir_ / "chips/bank5.bin", std::ios::binary) << bank5_;
    }
    std::vector<std::string> options(std::vector<std::string> more) const {
        more.insert(more.end(), {"--eeprom-dir", dir_ / "chips", "--gdb", "0", "--led", "none"});
        return sim(more);
    }
    void expect_bank5_intact() const {
        EXPECT_EQ(read_file(dir_.path() / "chips" / "bank5.bin"), bank5_) << "bank 5 was erased";
    }
    TempDir dir_;
    const std::string bank5_ = std::string(8192, '\x5A');
};

// Held at reset, "15" typed ahead selects bank 5 once the board has started;
// then "12" typed on the running board selects bank 2. At line speed the
// '1' would be lost and the '2' would erase bank 5.
TEST_F(MonitorType, TextTypedAheadArrivesOneByteAtATimeAndErasesNothing) {
    Subprocess sim_process(options({"--gdb-wait"}));
    ASSERT_TRUE(sim_process.wait_stderr("gdb server on")) << sim_process.err();
    const int port = port_after(sim_process.err(), "gdb server on 127.0.0.1:");

    const std::string select5 = bank_selection_seen(5);
    const std::string select2 = bank_selection_seen(2);
    {
        RemoteClient gdb(port);
        const std::string reply = gdb.monitor("type 15");
        EXPECT_TRUE(reply.starts_with("typed 2 byte(s) ahead: the console gets them one at a time, each once the "
                                      "board has been quiet for 50 ms of virtual time (the first after the banner)"))
            << reply;
        gdb.send("c");
    } // the debugger leaves; the board runs on
    ASSERT_TRUE(sim_process.wait_stdout(select5, std::chrono::seconds(60))) << sim_process.out();
    {
        RemoteClient gdb(port);
        EXPECT_NE(gdb.monitor("type 12").find("typed 2 byte(s) ahead"), std::string::npos);
    }
    ASSERT_TRUE(sim_process.wait_stdout(select5 + select2, std::chrono::seconds(60))) << sim_process.out();
    sim_process.close_stdin();
    EXPECT_EQ(sim_process.wait(), 0) << sim_process.err();
    EXPECT_EQ(sim_process.out(), power_up() + select5 + select2);
    expect_bank5_intact();
}

// The same on a console a person uses (here over TCP, as with make debug's
// pseudo-terminal): the text typed ahead waits for the board's quiet.
TEST_F(MonitorType, OnAnInteractiveConsoleTheBoardIsNotOutTyped) {
    Subprocess sim_process(options({"--serial", "tcp:0"}));
    ASSERT_TRUE(sim_process.wait_stderr("serial port 127.0.0.1:")) << sim_process.err();
    ASSERT_TRUE(sim_process.wait_stderr("gdb server on")) << sim_process.err();
    LocalSocket console(port_after(sim_process.err(), "serial port 127.0.0.1:"));
    ASSERT_TRUE(console.read_until(menu())) << sim_process.err();
    console.write("1"); // a person waits for each answer
    ASSERT_TRUE(console.read_until(kBankPrompt));
    console.write("5");
    ASSERT_TRUE(console.read_until(back_to_menu(5))) << console.received;
    console.received.clear();

    RemoteClient gdb(port_after(sim_process.err(), "gdb server on 127.0.0.1:"));
    EXPECT_NE(gdb.monitor("type 12").find("typed 2 byte(s) ahead"), std::string::npos);
    gdb.detach();
    ASSERT_TRUE(console.read_until(back_to_menu(2))) << console.received;
    EXPECT_EQ(console.received, bank_selection_seen(2));
    sim_process.signal(SIGTERM);
    EXPECT_EQ(sim_process.wait(), 128 + SIGTERM);
    expect_bank5_intact();
}

} // namespace
} // namespace tolvenor::cli::testing
