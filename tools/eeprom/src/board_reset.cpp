/*
 * Restarts a board by running an external program and marks the link that is used afterwards.
 * run_reset starts the command in a child, gathers its output through a pipe under a deadline, and
 * turns a bad end into one line of error. restarted() then wraps a link so that it reports a fresh
 * start; it restarts nothing itself, so it belongs after a successful run_reset.
 */
#include "board_reset.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tolvenor/support/exec_args.h"

namespace tolvenor::eeprom {

namespace {

class Restarted final : public ForwardingLink {
public:
    using ForwardingLink::ForwardingLink;
    std::string describe() const override { return ForwardingLink::describe() + " (restarted)"; }
    bool fresh_start() const override { return true; }
};

// "a\nb\r\n" gives "b". With no line break left, find_last_of returns npos, and npos + 1 is 0, so
// the whole text is kept.
std::string last_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text.substr(text.find_last_of('\n') + 1);
}

} // namespace

std::vector<std::string> reset_command(const std::string &openocd) {
    // The closing shutdown makes openocd exit; otherwise it would stay on as a server until
    // run_reset's limit.
    return {openocd, "-f", "board/st_nucleo_f4.cfg", "-c", "init; reset run; shutdown"};
}

support::Status run_reset(const std::vector<std::string> &argv, int seconds) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return support::Error{std::string("pipe: ") + std::strerror(errno)};
    }
    const auto cargv = support::exec_args(argv);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return support::Error{"cannot start " + argv[0] + ": " + std::strerror(errno)};
    }
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::execvp(cargv[0], cargv.data());
        // Reached only when execvp failed. Standard error is the pipe by now, so this line becomes
        // the last one the parent reads and ends up in its error, after "failed: ".
        const std::string why = "cannot start " + argv[0] + ": " + std::strerror(errno) + "\n";
        [[maybe_unused]] const ssize_t w = ::write(STDERR_FILENO, why.data(), why.size());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string said;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool timed_out = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the clock alone decides
        // whether to give up.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buf[1024];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) {
            break; // it closed its output: it has ended
        }
        said.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (timed_out) {
        ::kill(pid, SIGKILL);
    }
    // The child is waited for after a kill too, so that it does not stay behind as a zombie.
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string why = last_line(said);
    if (timed_out) {
        return support::Error{"cannot reset the board: " + argv[0] + " did not end within " + std::to_string(seconds) +
                              " s" + (why.empty() ? "" : " (" + why + ")")};
    }
    // A child ended by a signal has no exit status and counts as failed, like one with a status
    // other than 0.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return support::Error{"cannot reset the board: " + argv[0] + " failed" + (why.empty() ? "" : ": " + why)};
    }
    return {};
}

std::unique_ptr<Link> restarted(std::unique_ptr<Link> inner) { return std::make_unique<Restarted>(std::move(inner)); }

} // namespace tolvenor::eeprom
