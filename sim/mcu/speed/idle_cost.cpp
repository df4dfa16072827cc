/*
 * Starts the simulator as a child process with its standard streams on /dev/null, lets it settle,
 * then compares the child's CPU clock with the steady clock once per window. The readings that
 * close one window open the next, so no time between windows is lost. A failed start, an
 * unreadable clock or an early exit returns a text instead of figures. The Child guard exists from
 * the spawn onwards, so every later return also ends and reaps the process.
 */
#include "idle_cost.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace tolvenor::bench {

namespace {

// Long enough for the boot (a second of virtual time) and the menu.
constexpr auto kSettle = std::chrono::milliseconds(2500);

double seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The child, ended (SIGTERM, then reaped) however the measurement went.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        // A child already reaped is not signalled, since its pid may by then belong to another
        // process.
        if (running()) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    // False once it has ended; `status` says how.
    bool running() {
        if (ended_) {
            return false;
        }
        // WNOHANG gives 0 while the child runs and its pid once it has ended, which also reaps it;
        // ended_ keeps later calls from waiting again.
        ended_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
        return !ended_;
    }
    // Meaningful only after running() returned false. Exit code 3 gives 3; death by SIGTERM (15)
    // gives 143.
    int status() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_); }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
    bool ended_ = false;
    int status_ = 0;
};

} // namespace

std::string sim_beside_this_program() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (ec ? std::filesystem::path("tolvenor-sim") : self.parent_path() / "tolvenor-sim").string();
}

std::variant<IdleCost, std::string> measure_idle(const std::string &sim, const std::string &image,
                                                 const std::string &speed, int windows,
                                                 std::chrono::milliseconds window) {
    std::vector<std::string> args{sim,     "--serial", "pty",          "--speed", speed,
                                  "--led", "none",     "--eeprom-dir", "none",    image};
    std::vector<char *> argv;
    // The pointers refer into the strings of args, which must stay unchanged until the spawn.
    for (auto &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, sim.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        return "cannot start " + sim + ": " + std::strerror(spawned);
    }
    Child child(pid);
    clockid_t cpu{};
    if (const int e = clock_getcpuclockid(pid, &cpu); e != 0) {
        return "cannot read the CPU time of " + sim + ": " + std::strerror(e);
    }
    std::this_thread::sleep_for(kSettle);
    IdleCost cost;
    double cpu0 = seconds(cpu);
    auto wall0 = std::chrono::steady_clock::now();
    for (int i = 0; i < windows; ++i) {
        std::this_thread::sleep_until(wall0 + window);
        // Checked before the CPU clock is read, because a reaped process has none.
        if (!child.running()) {
            return sim + " ended by itself (status " + std::to_string(child.status()) + ")";
        }
        const double cpu1 = seconds(cpu);
        const auto wall1 = std::chrono::steady_clock::now();
        // Divides by the time that really passed, so waking late does not distort the figure:
        // 0.012 s of CPU over 1.2 s gives 0.01.
        cost.cpu_per_second.push_back((cpu1 - cpu0) / std::chrono::duration<double>(wall1 - wall0).count());
        cpu0 = cpu1;
        wall0 = wall1;
    }
    return cost;
}

} // namespace tolvenor::bench
