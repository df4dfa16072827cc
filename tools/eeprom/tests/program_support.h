// Runs tolvenor-eeprom (and, for TCP, tolvenor-sim) as the user does, and
// reads what they leave: exit status, output, the JSON report.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <random>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

// Both spawns pass this on, so the children inherit the test's environment.
extern char **environ;

namespace eeprom_test {

struct ToolRun {
    // Stays -1 when the program could not be started, which no exit status can equal.
    int status = -1;
    std::string out;
    // Null when the run left no report file, a discarded value when the file is not valid JSON.
    nlohmann::json report;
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

// tolvenor-eeprom with `args`, stdout and stderr together; the report from --json.
inline ToolRun run_tool(std::vector<std::string> args) {
    const auto json = scratch("report.json");
    // Without this, a run that writes no report would appear to have produced the previous run's.
    std::filesystem::remove(json);
    const auto out = scratch("out.txt");
    std::vector<std::string> argv{TOLVENOR_EEPROM, "--quiet", "--json", json.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> c;
    // The pointers lead into argv's own strings, so argv must not change between here and the
    // spawn.
    for (auto &a : argv) {
        c.push_back(a.data());
    }
    c.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The actions run in order: stdout is opened first, then stderr becomes a duplicate of it.
    // Sharing one file offset keeps the two from overwriting each other. With a file in place of a
    // pipe, the child cannot block on unread output while waitpid() waits.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    ToolRun r;
    if (::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, c.data(), environ) == 0) {
        int st = 0;
        ::waitpid(pid, &st, 0);
        // A death by signal is told apart as the shell does it: signal 11 gives 139.
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    std::ifstream o(out);
    r.out.assign(std::istreambuf_iterator<char>(o), std::istreambuf_iterator<char>());
    std::ifstream j(json);
    if (j) {
        r.report = nlohmann::json::parse(j, nullptr, false);
    }
    return r;
}

// A tolvenor-sim serving its console on a free TCP port, stopped at the end.
class TcpSimulator {
public:
    // Returns once the simulator has announced its port, or when waiting for that has failed.
    // Nothing is thrown, so callers check ok() before using address().
    explicit TcpSimulator(std::vector<std::string> extra) {
        std::vector<std::string> argv{TOLVENOR_SIM, "--serial", "tcp:0", "--speed", "0", "--led", "none"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::vector<char *> c;
        for (auto &a : argv) {
            c.push_back(a.data());
        }
        c.push_back(nullptr);
        int err[2];
        // Close-on-exec keeps both pipe ends out of other children. The copy made on descriptor 2
        // below does not carry the flag, so the simulator keeps its stderr.
        if (::pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        posix_spawn_file_actions_addclose(&fa, err[0]);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, c.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(err[1]);
        std::string said;
        std::smatch m;
        const std::regex announce("serial port 127\\.0\\.0\\.1:([0-9]+)");
        // The announcement may arrive in pieces, so the whole text so far is searched again after
        // each read.
        while (!std::regex_search(said, m, announce)) {
            pollfd p{err[0], POLLIN, 0};
            char buf[256];
            // The 20 s limit applies to each wait, not to the whole start.
            if (::poll(&p, 1, 20000) <= 0) {
                break;
            }
            const ssize_t n = ::read(err[0], buf, sizeof buf);
            // Zero means the simulator closed its stderr, usually by exiting. This can be seen
            // because the parent closed its own write end above.
            if (n <= 0) {
                break;
            }
            said.append(buf, static_cast<std::size_t>(n));
        }
        // A failed search leaves m empty, so after a timeout or end of output port_ stays empty
        // and ok() is false. m points into said, which must not change after the match.
        if (!m.empty()) {
            port_ = m[1];
        }
        err_ = err[0]; // kept open: the simulator may still write to it
    }
    ~TcpSimulator() {
        // The guard matters: kill() with -1 would signal every process the user may reach.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (err_ >= 0) {
            ::close(err_);
        }
    }
    std::string address() const { return "127.0.0.1:" + port_; }
    bool ok() const { return !port_.empty(); }

private:
    pid_t pid_ = -1;
    int err_ = -1;
    std::string port_;
};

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
