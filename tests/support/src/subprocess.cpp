/*
 * Runs a child process with its three standard streams on pipes and gathers what it prints. One
 * routine, pump, does all the reading, from both output pipes together, so a child that fills one
 * is not held up while a test waits for text on the other. The waits call it in short slices,
 * checking their deadline between them. A status of -1 marks a child not yet reaped; signalling,
 * waiting and destruction all go by it.
 */
#include "tolvenor/testing/subprocess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "tolvenor/support/exec_args.h"

namespace tolvenor::testing {

Subprocess::Subprocess(const std::vector<std::string> &args) {
    int in[2];
    int out[2];
    int err[2];
    // Close-on-exec keeps these ends out of every program started later; dup2 clears the flag on
    // the copies the child uses as its standard streams.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        // When exec fails, the child exits with 127, which wait() then returns as its status.
        const auto argv = support::exec_args(args);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_fd_ = out[0];
    err_fd_ = err[0];
    // Writing to a child that has ended now fails with an error, which ends write_stdin, instead
    // of killing the test process.
    std::signal(SIGPIPE, SIG_IGN);
}

Subprocess::~Subprocess() {
    if (status_ < 0 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_fd_, err_fd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void Subprocess::write_stdin(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t w = ::write(in_, bytes.data(), bytes.size());
        if (w <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(w));
    }
}

void Subprocess::close_stdin() {
    if (in_ >= 0) {
        ::close(in_);
    }
    in_ = -1;
}

bool Subprocess::pump(std::chrono::milliseconds timeout) {
    // poll skips a negative descriptor and leaves its revents at 0, so a stream already closed
    // needs no special case.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) {
        return false;
    }
    // A timeout or an interrupted poll counts as still open.
    if (::poll(fds, 2, static_cast<int>(timeout.count())) <= 0) {
        return true;
    }
    for (int i = 0; i < 2; ++i) {
        int &fd = i == 0 ? out_fd_ : err_fd_;
        if (fd < 0 || fds[i].revents == 0) {
            continue;
        }
        char buf[8192];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(fd);
            fd = -1;
        }
    }
    return true;
}

bool Subprocess::wait_for(const std::string &stream, std::string_view needle, std::chrono::seconds guard) {
    const auto end = std::chrono::steady_clock::now() + guard;
    // The search covers everything read so far, so text that arrived before the call matches at
    // once.
    while (stream.find(needle) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end || !pump(std::chrono::milliseconds(50))) {
            return stream.find(needle) != std::string::npos;
        }
    }
    return true;
}

bool Subprocess::wait_stdout(std::string_view needle, std::chrono::seconds guard) {
    return wait_for(out_, needle, guard);
}
bool Subprocess::wait_stderr(std::string_view needle, std::chrono::seconds guard) {
    return wait_for(err_, needle, guard);
}

void Subprocess::signal(int sig) {
    if (status_ < 0) {
        ::kill(pid_, sig);
    }
}

int Subprocess::wait(std::chrono::seconds guard) {
    if (status_ >= 0) {
        return status_;
    }
    const auto end = std::chrono::steady_clock::now() + guard;
    int raw = 0;
    while (true) {
        pump(std::chrono::milliseconds(20));
        const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
        if (r == pid_) {
            break;
        }
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid_, SIGKILL);
        }
    }
    // Output written just before the exit can still be in the pipes, so read on until both close.
    while (pump(std::chrono::milliseconds(20))) {
    }
    // An exit code of 3 gives 3; death by SIGKILL (9) gives 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
}

Result run(const std::vector<std::string> &args, std::string_view input) {
    Subprocess p(args);
    p.write_stdin(input);
    p.close_stdin();
    const int status = p.wait();
    return {status, p.out(), p.err()};
}

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, hence the writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tolvenor-sim-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("mkdtemp");
    }
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error code, a failed removal does not throw from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace tolvenor::testing
