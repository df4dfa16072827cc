/*
 * Opens the line to the board as a tty, a TCP connection or a freshly started tolvenor-sim, and
 * hands it back as one byte-in, text-out link. The descriptors are non-blocking: a read waits in
 * poll up to the caller's deadline, and a failed or closed line becomes a LinkError. The TCP and
 * simulator links reuse the plain descriptor link and add their own work around its receive.
 * Starting a simulator goes in a fixed order: fork with two pipes, wait for the port it announces,
 * open that port as a tty, then give process, port and stderr pipe to the link that ends them.
 */
#include "link.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tolvenor/support/exec_args.h"

extern char **environ;

namespace tolvenor::eeprom {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left for poll. A deadline already past gives 0, which makes poll look once without
// waiting; a negative number would make it wait without end. The top is 60,000, so a deadline five
// minutes away still yields a wait of one minute.
int wait_ms(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Owns the descriptor from construction on and closes it when destroyed. It expects a non-blocking
// one, since send relies on EAGAIN to notice a full output buffer.
class FdLink : public Link {
public:
    FdLink(int fd, std::string what) : fd_(fd), what_(std::move(what)) {}
    ~FdLink() override {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    void send(std::uint8_t byte) override {
        while (true) {
            const ssize_t w = ::write(fd_, &byte, 1);
            if (w == 1) {
                return;
            }
            if (w < 0 && errno == EINTR) {
                continue;
            }
            // The output buffer is full: wait up to a second for room, then try the same byte
            // again. It is not dropped, so the order of keys holds.
            if (w < 0 && errno == EAGAIN) {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 1000);
                continue;
            }
            throw LinkError(what_ + ": write failed: " + (w < 0 ? std::strerror(errno) : "closed"));
        }
    }
    std::string receive(Clock::time_point until) override {
        pollfd p{fd_, POLLIN, 0};
        const int n = ::poll(&p, 1, wait_ms(until));
        // A timeout and a signal both come back as an empty string, so the caller can look at its
        // own deadline or cancel flag before waiting again.
        if (n <= 0) {
            return {};
        }
        char buf[4096];
        const ssize_t r = ::read(fd_, buf, sizeof buf);
        if (r > 0) {
            return std::string(buf, static_cast<std::size_t>(r));
        }
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
            return {};
        }
        // poll reported something to read, so a read of 0 bytes means the other end is gone, and
        // any error besides EAGAIN and EINTR is treated the same way.
        throw LinkError(what_ + ": the line closed" + (r < 0 ? std::string(": ") + std::strerror(errno) : ""));
    }
    std::string describe() const override { return what_; }

protected:
    int fd_;
    std::string what_;
};

// Raw 8N1 at 115200, no flow control, no translation of any byte.
void make_raw(int fd, const std::string &path) {
    termios t{};
    // This also serves as the check that the path is a terminal at all: on an ordinary file or
    // another device the call fails.
    if (::tcgetattr(fd, &t) != 0) {
        throw LinkError(path + " is not a serial port: " + std::strerror(errno));
    }
    ::cfmakeraw(&t);
    // Clearing CSTOPB gives one stop bit and clearing PARENB no parity; CSIZE is a mask that has
    // to be cleared before CS8 is put in. CLOCAL ignores the modem control lines, so a cable
    // without carrier detect still works.
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With both at 0 a read does not wait for bytes; the waiting is left to poll in receive.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, B115200);
    ::cfsetospeed(&t, B115200);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        throw LinkError(path + ": cannot set 115200 8N1 raw: " + std::strerror(errno));
    }
}

int open_tty_fd(const std::string &path) {
    // O_NOCTTY keeps the port from becoming this process's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting for a carrier.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw LinkError("cannot open " + path + ": " + std::strerror(errno));
    }
    try {
        // The lock comes before make_raw, so a port another program has locked keeps its speed and
        // modes. It is advisory: it stops programs that also use flock. Closing the descriptor
        // releases it.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            throw LinkError(path + " is in use by another program");
        }
        make_raw(fd, path);
        ::ioctl(fd, TIOCEXCL); // nobody else opens it while we work
    } catch (...) {
        ::close(fd);
        throw;
    }
    return fd;
}

class TcpLink final : public FdLink {
public:
    using FdLink::FdLink;
    // A TCP line is taken to lead to a simulator.
    bool simulated() const override { return true; }
    // The echo and the reply after it come as separate small segments; a
    // delayed acknowledgement of the first would hold the second back (the
    // sender's Nagle wait) for tens of milliseconds a key. Linux clears
    // quick-ack mode on its own, so it is set again after every read.
    std::string receive(Clock::time_point until) override {
        std::string got = FdLink::receive(until);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        return got;
    }
};

// Besides the tty it owns the child process and the read end of its stderr. That end must be
// non-blocking, because drain_stderr reads until nothing is left.
class SimulatorLink final : public FdLink {
public:
    SimulatorLink(int fd, std::string what, pid_t pid, int err_fd)
        : FdLink(fd, std::move(what)), pid_(pid), err_(err_fd) {}
    ~SimulatorLink() override {
        ::kill(-pid_, SIGTERM);
        int status = 0;
        // SIGTERM first, then up to 200 looks 10 ms apart, about two seconds, for the process to
        // end by itself; the last look turns to SIGKILL. The negative pid addresses the whole
        // process group.
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                break;
            }
            if (i == 199) {
                ::kill(-pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
            ::usleep(10'000);
        }
        drain_stderr();
        ::close(err_);
    }
    std::string receive(Clock::time_point until) override {
        // Emptied on each receive, so that the pipe does not fill up and block the simulator in a
        // write to stderr.
        drain_stderr();
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_exited_ = true;
            // Lines written just before the exit may have arrived after the first drain; they are
            // fetched here so that the error can quote the last one.
            drain_stderr();
            throw LinkError("tolvenor-sim stopped" + (stderr_.empty() ? std::string() : ": " + last_line()));
        }
        return FdLink::receive(until);
    }
    bool simulated() const override { return true; }
    bool fresh_start() const override { return true; }

private:
    // Its lines go on to this tool's stderr as they come (a fault injected, a
    // chip file in use), each with the simulator's name in front.
    void drain_stderr() {
        char buf[1024];
        ssize_t n;
        while ((n = ::read(err_, buf, sizeof buf)) > 0) {
            stderr_.append(buf, static_cast<std::size_t>(n));
            pending_.append(buf, static_cast<std::size_t>(n));
        }
        // Whole lines are passed on, and a half line stays in pending_ until its newline comes. If
        // "ab" and then "c\nd" arrive, "abc" is printed and "d" waits.
        for (auto nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n')) {
            const std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            if (line.rfind("tolvenor-sim: serial port ", 0) == 0) {
                continue; // the port, which this tool opens itself
            }
            const bool named = line.rfind("tolvenor-sim", 0) == 0;
            std::fprintf(stderr, "%s%s\n", named ? "" : "tolvenor-sim: ", line.c_str());
        }
        // Keeps the newest 64 KiB for last_line, so a long session does not grow without limit.
        if (stderr_.size() > 65536) {
            stderr_.erase(0, stderr_.size() - 65536);
        }
    }
    std::string last_line() const {
        std::string s = stderr_;
        while (!s.empty() && s.back() == '\n') {
            s.pop_back();
        }
        // With no newline left, find_last_of gives npos, and npos + 1 wraps to 0, so the whole
        // string is returned.
        return s.substr(s.find_last_of('\n') + 1);
    }
    pid_t pid_;
    int err_;
    bool pid_exited_ = false;
    std::string stderr_;
    std::string pending_;
};

// Finds both spellings, "--speed 5" and "--speed=5"; "--speedy" does not count as "--speed".
bool has_option(const std::vector<std::string> &args, const std::string &name) {
    for (const auto &a : args) {
        if (a == name || a.rfind(name + "=", 0) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

std::unique_ptr<Link> open_serial_port(const std::string &path) {
    const int fd = open_tty_fd(path);
    ::tcflush(fd, TCIFLUSH); // what the board said before we came is stale
    return std::make_unique<FdLink>(fd, path);
}

std::unique_ptr<Link> open_tcp(const std::string &host_port) {
    const auto colon = host_port.rfind(':');
    if (colon == std::string::npos || colon + 1 == host_port.size()) {
        throw LinkError("'" + host_port + "' is not HOST:PORT");
    }
    const std::string host = colon == 0 ? "127.0.0.1" : host_port.substr(0, colon);
    const std::string port = host_port.substr(colon + 1);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    if (const int e = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res); e != 0) {
        throw LinkError("cannot resolve " + host_port + ": " + ::gai_strerror(e));
    }
    int fd = -1;
    std::string why = "no address";
    // Tries the resolved addresses in turn until one connects. fd returns to -1 after a failed
    // connect, which keeps the loop going, and why holds the latest connect error for the message.
    // The socket is still blocking here, so connect finishes or fails before the loop moves on.
    for (addrinfo *a = res; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            why = std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(res);
    if (fd < 0) {
        throw LinkError("cannot connect to " + host_port + ": " + why);
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one); // one key is one segment, at once
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return std::make_unique<TcpLink>(fd, "tcp " + host_port);
}

namespace {

// The defaults stand ahead of the caller's arguments and are left out where the caller sets them:
// {"--speed=1"} becomes program --serial pty --led none --speed=1. A --serial from the caller is
// refused because the port has to be a pty that the simulator announces.
std::vector<std::string> simulator_argv(const std::string &program, const std::vector<std::string> &args) {
    if (has_option(args, "--serial")) {
        throw LinkError("--sim chooses the simulator's --serial itself");
    }
    std::vector<std::string> argv{program, "--serial", "pty"};
    if (!has_option(args, "--speed")) {
        argv.insert(argv.end(), {"--speed", "0"});
    }
    if (!has_option(args, "--led")) {
        argv.insert(argv.end(), {"--led", "none"});
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The simulator's stderr comes to `err` and is passed on, line by line; the
// port it opens comes as one line on a pipe of its own (`ready`, its fd 3).
pid_t start_simulator(const std::vector<std::string> &argv, const int err[2], const int ready[2]) {
    const auto cargv = support::exec_args(argv);
    // Taken before the fork so that the child can compare. If the tool died before the death
    // signal was set up, no signal would come; the changed parent pid shows it, and the child
    // leaves.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw LinkError("cannot start " + argv[0] + ": " + std::strerror(errno));
    }
    if (pid == 0) {
        // Its own process group: Ctrl-C reaches only this tool, which stops
        // it. It never outlives the tool, killed or not.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::dup2(ready[1], 3);
        ::setenv("TOLVENOR_SIM_READY_FD", "3", 1);
        ::execvp(cargv[0], cargv.data());
        // Reached when execvp failed. The reason goes into the stderr pipe, and the exit closes
        // the ready pipe, so port_announced sees its end and quotes this line.
        const std::string why = "cannot start " + argv[0] + ": " + std::strerror(errno) + "\n";
        [[maybe_unused]] const ssize_t w = ::write(STDERR_FILENO, why.data(), why.size());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    // Parent and child both set the group, so whichever runs first, a later kill(-pid) finds it.
    return pid;
}

void stop_simulator(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Its last line on stderr, once it has ended.
std::string last_words(int err) {
    // The pipe is still blocking at this point, so the loop runs until the write ends are closed.
    // Call it after stop_simulator, and with the parent's own write end closed, or it would wait
    // on.
    std::string why;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err, buf, sizeof buf)) > 0) {
        why.append(buf, static_cast<std::size_t>(n));
    }
    while (!why.empty() && why.back() == '\n') {
        why.pop_back();
    }
    return why.substr(why.find_last_of('\n') + 1);
}

// One line, "pty PATH", once it is ready; a refusal is stderr and an exit.
std::string port_announced(pid_t pid, int ready, int err) {
    std::string said;
    // Thirty seconds for the whole line, however many reads it takes.
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (said.find('\n') == std::string::npos) {
        pollfd p{ready, POLLIN, 0};
        char buf[512];
        ssize_t n = 0;
        if (::poll(&p, 1, wait_ms(until)) > 0) {
            n = ::read(ready, buf, sizeof buf);
        }
        // n stays 0 when poll times out or is interrupted, so those cases end here together with a
        // closed pipe or a failed read.
        if (n <= 0 || Clock::now() >= until) {
            stop_simulator(pid);
            const std::string why = last_words(err);
            throw LinkError("tolvenor-sim did not start" + (why.empty() ? std::string() : ": " + why));
        }
        said.append(buf, static_cast<std::size_t>(n));
    }
    if (said.rfind("pty ", 0) != 0) {
        stop_simulator(pid);
        throw LinkError("tolvenor-sim said \"" + said.substr(0, said.find('\n')) + "\" in place of its port");
    }
    // From "pty /dev/pts/5\n", with the newline at index 14, this takes 10 characters from index
    // 4: "/dev/pts/5".
    return said.substr(4, said.find('\n') - 4);
}

} // namespace

std::unique_ptr<Link> spawn_simulator(const std::string &program, const std::vector<std::string> &args) {
    const auto argv = simulator_argv(program, args);
    int err[2], ready[2];
    if (::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) {
        throw LinkError(std::string("pipe: ") + std::strerror(errno));
    }
    // The parent closes its copies of the write ends right after this; while they stayed open, a
    // simulator that died would not show as end of file on either pipe.
    const pid_t pid = start_simulator(argv, err, ready);
    ::close(err[1]);
    ::close(ready[1]);
    std::string path;
    try {
        path = port_announced(pid, ready[0], err[0]); // stops it when it fails
    } catch (...) {
        ::close(ready[0]);
        ::close(err[0]);
        throw;
    }
    ::close(ready[0]);
    int fd = -1;
    try {
        fd = open_tty_fd(path);
    } catch (...) {
        // port_announced ends the process on its own failures; here it has succeeded and no link
        // owns the process yet, so it must be stopped by hand.
        stop_simulator(pid);
        ::close(err[0]);
        throw;
    }
    ::fcntl(err[0], F_SETFL, ::fcntl(err[0], F_GETFL) | O_NONBLOCK);
    // The link now owns the port, the process and the stderr pipe, which became non-blocking only
    // after last_words could no longer be needed. Input is not flushed as for a board's port: the
    // banner and menu of the fresh start may already be in it.
    return std::make_unique<SimulatorLink>(fd, "tolvenor-sim on " + path, pid, err[0]);
}

std::string default_simulator_path() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink adds no terminating zero, so the length comes from n. "/opt/bin/tool" gives the
    // directory "/opt/bin", and the simulator there is taken if it is executable.
    if (n > 0) {
        std::string dir(self, static_cast<std::size_t>(n));
        dir = dir.substr(0, dir.find_last_of('/'));
        const std::string beside = dir + "/tolvenor-sim";
        if (::access(beside.c_str(), X_OK) == 0) {
            return beside;
        }
    }
#ifdef TOLVENOR_SIM_PATH
    return TOLVENOR_SIM_PATH;
#else
    // A bare name, which execvp looks up in PATH.
    return "tolvenor-sim";
#endif
}

} // namespace tolvenor::eeprom
