// Runs tolvenor-eeprom (and, for TCP, tolvenor-sim) as the user does, and
// reads what they leave: exit status, output, the JSON report.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "tolvenor/testing/subprocess.h"

namespace eeprom_test {

struct ToolRun {
    int status = -1;
    std::string out; // stdout and stderr together (stderr alone with run_tool_split)
    nlohmann::json report;
    std::string stdout_bytes; // run_tool_split only
};

// One scratch folder per test program, removed when it ends.
struct ScratchDir {
    // The process id keeps test programs that run at the same time out of each other's files.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tolvenor-eeprom-test-" + std::to_string(::getpid()));
    ~ScratchDir() {
        // The overload with an error code reports a failed removal without throwing, which would
        // end the program from inside a destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};
inline ScratchDir g_scratch;

// The folder is created on demand, but files stay until the program ends, so two tests that use
// one name share the file.
inline std::filesystem::path scratch(const std::string &name) {
    std::filesystem::create_directories(g_scratch.dir);
    return g_scratch.dir / name;
}

// tolvenor-eeprom with `args`: stdout and stderr together in `out` (or
// stderr alone there and stdout in `stdout_bytes`); the report from --json.
inline ToolRun run_tool(std::vector<std::string> args, bool split = false) {
    const auto json = scratch("report.json");
    std::filesystem::remove(json);
    std::vector<std::string> argv{TOLVENOR_EEPROM, "--quiet", "--json", json.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = tolvenor::testing::run(argv);
    ToolRun r;
    r.status = run.status;
    r.out = split ? run.err : run.out + run.err;
    if (split) {
        r.stdout_bytes = run.out;
    }
    std::ifstream j(json);
    if (j) {
        r.report = nlohmann::json::parse(j, nullptr, false);
    }
    return r;
}
inline ToolRun run_tool_split(std::vector<std::string> args) { return run_tool(std::move(args), true); }

// tolvenor-eeprom started and left running.
inline std::unique_ptr<tolvenor::testing::Subprocess> start_tool(std::vector<std::string> args) {
    args.insert(args.begin(), TOLVENOR_EEPROM);
    return std::make_unique<tolvenor::testing::Subprocess>(args);
}

inline pid_t first_child(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = -1;
    f >> child;
    return child;
}

// Running, not a zombie waiting for its parent.
inline bool process_alive(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// A tolvenor-sim serving its console on a free TCP port, stopped at the end.
class TcpSimulator {
public:
    explicit TcpSimulator(std::vector<std::string> extra) {
        std::vector<std::string> argv{TOLVENOR_SIM, "--serial", "tcp:0", "--speed", "0", "--led", "none"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        sim_ = std::make_unique<tolvenor::testing::Subprocess>(argv);
        std::smatch m;
        const std::regex announce("serial port 127\\.0\\.0\\.1:([0-9]+) ");
        if (sim_->wait_stderr("(e.g.", std::chrono::seconds(20)) && std::regex_search(sim_->err(), m, announce)) {
            port_ = m[1];
        }
    }
    std::string address() const { return "127.0.0.1:" + port_; }
    bool ok() const { return !port_.empty(); }

private:
    std::unique_ptr<tolvenor::testing::Subprocess> sim_;
    std::string port_;
};

// A person at the simulator's TCP console: `keys` typed one by one, each once
// the board has been quiet for a moment, then the connection closed.
inline void type_keys(const std::string &address, const std::string &keys) {
    const auto colon = address.rfind(':');
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return;
    }
    auto drain = [fd] {
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 300) > 0 && ::read(fd, buf, sizeof buf) > 0) {
        }
    };
    drain();
    for (char k : keys) {
        [[maybe_unused]] const ssize_t w = ::write(fd, &k, 1);
        drain();
    }
    ::close(fd);
}

// `n` random bytes holding every value 0x00..0xFF, CR, LF, BS and 0x1D among them.
inline std::string all_values_file(std::size_t n, unsigned seed) {
    std::string bytes(n, '\0');
    std::mt19937 rng(seed);
    for (auto &b : bytes) {
        b = static_cast<char>(rng() & 0xFF);
    }
    // The random bytes alone may miss a value, so each is planted. For 512 and 8192 bytes, 31
    // shares no factor with n and the 256 places differ: value 17 goes to 527 % 512 = 15.
    for (unsigned v = 0; v < 256 && v < n; ++v) {
        bytes[(v * 31) % n] = static_cast<char>(v);
    }
    return bytes;
}

inline void write_file(const std::filesystem::path &p, const std::string &bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a child opens it.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}
inline std::string read_file(const std::filesystem::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

} // namespace eeprom_test
