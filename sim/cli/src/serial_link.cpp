#include "serial_link.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <iostream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "terminal.h"
#include "tolvenor/gdb/loopback_listener.h"

namespace tolvenor::cli {

namespace {

constexpr char kCtrlRightBracket = 0x1D;

std::string read_available(int fd, bool &closed) {
    char buf[4096];
    closed = false;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        return std::string(buf, static_cast<std::size_t>(n));
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        closed = true;
    }
    return {};
}

// Up to three descriptors (-1: none); bit i is set when fds[i] is readable
// or hung up. EINTR counts as a timeout.
unsigned poll_readable(std::initializer_list<int> fds, std::chrono::nanoseconds timeout) {
    std::array<pollfd, 3> p{};
    std::size_t n = 0;
    for (int fd : fds) {
        p[n++] = {fd, POLLIN, 0};
    }
    const auto ns = std::max<std::int64_t>(0, timeout.count());
    const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    if (::ppoll(p.data(), n, &ts, nullptr) <= 0) {
        return 0;
    }
    unsigned mask = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            mask |= 1U << i;
        }
    }
    return mask;
}

// The simulator's own terminal while the board's console is a pty or a TCP
// port: when standard input is a terminal in the foreground, Ctrl-] typed
// there ends the run with status 0, as in stdio mode. Keys typed there are not
// the board's; the first one gets a reminder of where the console is. Started
// in the background (`&`), the terminal is left alone.
class ControlTerminal {
public:
    explicit ControlTerminal(std::string console) : console_(std::move(console)) {
        if (::isatty(STDIN_FILENO) == 0 || ::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) {
            return;
        }
        if (!enter_key_mode(STDIN_FILENO)) {
            return;
        }
        fd_ = STDIN_FILENO;
        std::cerr << "tolvenor-sim: Ctrl-] in this terminal ends the simulator\n";
    }
    ~ControlTerminal() {
        if (fd_ >= 0) {
            restore_terminal();
        }
    }
    ControlTerminal(const ControlTerminal &) = delete;
    ControlTerminal &operator=(const ControlTerminal &) = delete;

    int fd() const { return fd_; }
    bool quit() const { return quit_; }
    // Takes what was typed (fd() was readable).
    void read() {
        bool closed = false;
        const std::string in = read_available(fd_, closed);
        if (in.find(kCtrlRightBracket) != std::string::npos) {
            quit_ = true;
        } else if (!in.empty() && !reminded_) {
            reminded_ = true;
            // On a terminal, over the LED status line (which starts afresh below).
            std::cerr << (::isatty(STDERR_FILENO) != 0 ? "\r\033[K" : "")
                      << "tolvenor-sim: keys typed here do not reach the board; its console is " << console_
                      << " (Ctrl-] here ends the simulator)\n";
        }
        if (closed) { // the terminal went away: nothing more to watch
            restore_terminal();
            fd_ = -1;
        }
    }

private:
    std::string console_;
    int fd_ = -1;
    bool quit_ = false;
    bool reminded_ = false;
};

class TerminalLink final : public SerialLink {
public:
    TerminalLink() {
        enter_raw_mode(STDIN_FILENO);
        std::cerr << "tolvenor-sim: the board's console is this terminal; Ctrl-] quits\r\n" << std::flush;
    }
    ~TerminalLink() override { restore_terminal(); }

    void wait(std::chrono::nanoseconds timeout, std::string &typed) override {
        if (closed_) {
            wait_readable(-1, -1, timeout);
            return;
        }
        if ((wait_readable(STDIN_FILENO, -1, timeout) & 1U) == 0) {
            return;
        }
        std::string in = read_available(STDIN_FILENO, closed_);
        if (const auto q = in.find(kCtrlRightBracket); q != std::string::npos) {
            in.resize(q);
            quit_ = true;
        }
        typed += in;
    }
    void send(std::string_view bytes) override { write_all(STDOUT_FILENO, bytes); }
    bool quit_requested() const override { return quit_ || closed_; }

private:
    bool quit_ = false;
    bool closed_ = false;
};

class PtyLink final : public SerialLink {
public:
    PtyLink(int master, int slave, const std::string &name) : master_(master), slave_(slave), control_(name) {}
    ~PtyLink() override {
        ::close(slave_);
        ::close(master_);
    }
    void wait(std::chrono::nanoseconds timeout, std::string &typed) override {
        const unsigned ready = poll_readable({master_, control_.fd()}, timeout);
        if ((ready & 2U) != 0) {
            control_.read();
        }
        if ((ready & 1U) == 0) {
            return;
        }
        bool closed = false;
        typed += read_available(master_, closed);
    }
    bool quit_requested() const override { return control_.quit(); }
    // Nobody reading and the pty's buffer full: the bytes are lost, as on
    // a real UART with nothing attached.
    void send(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t w = ::write(master_, bytes.data(), bytes.size());
            if (w <= 0) {
                return;
            }
            bytes.remove_prefix(static_cast<std::size_t>(w));
        }
    }

private:
    int master_;
    int slave_; // kept open so the master never sees a hang-up between clients
    ControlTerminal control_;
};

class TcpLink final : public SerialLink {
public:
    TcpLink(int listener, const std::string &name) : listener_(listener), control_(name) {}
    ~TcpLink() override {
        if (client_ >= 0) {
            ::close(client_);
        }
        ::close(listener_);
    }
    void wait(std::chrono::nanoseconds timeout, std::string &typed) override {
        const unsigned ready = poll_readable({listener_, client_, control_.fd()}, timeout);
        if ((ready & 4U) != 0) {
            control_.read();
        }
        if ((ready & 1U) != 0) {
            accept_client();
        }
        if ((ready & 2U) != 0) {
            bool closed = false;
            typed += read_available(client_, closed);
            if (closed) {
                drop_client();
            }
        }
    }
    // With no client, output waits (up to kPendingLimit, oldest dropped) and
    // is delivered on connect, so a person who connects after start-up still
    // sees the banner and the menu, as they would on the pseudo-terminal.
    void send(std::string_view bytes) override {
        if (client_ < 0) {
            pending_ += bytes;
            if (pending_.size() > kPendingLimit) {
                pending_.erase(0, pending_.size() - kPendingLimit);
            }
            return;
        }
        while (!bytes.empty()) {
            const ssize_t w = ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                drop_client();
                return;
            }
            bytes.remove_prefix(static_cast<std::size_t>(w));
        }
    }
    bool quit_requested() const override { return control_.quit(); }

private:
    void accept_client() {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        if (client_ >= 0) { // one client at a time: the newcomer is turned away
            ::close(fd);
            return;
        }
        client_ = fd;
        // Echoes and replies are a few bytes each: sent at once, not held
        // back for the client's delayed acknowledgement (Nagle).
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::cerr << "tolvenor-sim: client connected\n";
        const std::string pending = std::move(pending_);
        pending_.clear();
        send(pending);
    }
    void drop_client() {
        ::close(client_);
        client_ = -1;
        std::cerr << "tolvenor-sim: client disconnected\n";
    }
    static constexpr std::size_t kPendingLimit = 65536;
    int listener_;
    int client_ = -1;
    std::string pending_;
    ControlTerminal control_;
};

} // namespace

unsigned wait_readable(int a, int b, std::chrono::nanoseconds timeout) { return poll_readable({a, b}, timeout); }

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t w = ::write(fd, bytes.data(), bytes.size());
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
}

std::unique_ptr<SerialLink> make_terminal_link() { return std::make_unique<TerminalLink>(); }

namespace {

// For a program that starts tolvenor-sim (tolvenor-eeprom --sim): with
// TOLVENOR_SIM_READY_FD=N in the environment, the port is also written to
// file descriptor N as one line, "pty PATH" or "tcp HOST:PORT", and N closed.
void tell_ready_fd(const std::string &line) {
    const char *n = std::getenv("TOLVENOR_SIM_READY_FD");
    if (n == nullptr || *n < '0' || *n > '9') {
        return;
    }
    const int fd = std::atoi(n);
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t w = ::write(fd, text.data(), text.size());
    ::close(fd);
}

} // namespace

Result<std::unique_ptr<SerialLink>> make_pty_link() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        Error why{std::string("cannot create a pseudo-terminal: ") + std::strerror(errno)};
        if (master >= 0) {
            ::close(master);
        }
        return why;
    }
    const char *name = ::ptsname(master);
    const int slave = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0) {
        Error why{std::string("cannot open the pseudo-terminal: ") + std::strerror(errno)};
        ::close(master);
        return why;
    }
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B115200);
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // picocom puts its own terminal in raw mode, so each key goes through at once.
    // One write, so that a program reading stderr never sees the path cut short.
    std::cerr << ("tolvenor-sim: serial port " + std::string(name) + " (e.g. picocom -b 115200 " + name +
                  "; Ctrl-A Ctrl-X leaves picocom)\n");
    tell_ready_fd("pty " + std::string(name));
    return std::unique_ptr<SerialLink>(std::make_unique<PtyLink>(master, slave, name));
}

Result<std::unique_ptr<SerialLink>> make_tcp_link(std::uint16_t port) {
    std::string error;
    const int fd = gdb::listen_on_loopback(port, "TCP port", error);
    if (fd < 0) {
        return Error{error};
    }
    // A raw client: the menu acts on single keys, which a line-buffered one
    // such as nc holds back until Enter (and then sends with a line feed).
    const std::string where = "127.0.0.1:" + std::to_string(port);
    std::cerr << ("tolvenor-sim: serial port " + where + " (e.g. socat -,rawer,escape=0x1d TCP:" + where +
                  "; Ctrl-] leaves socat)\n");
    tell_ready_fd("tcp " + where);
    return std::unique_ptr<SerialLink>(std::make_unique<TcpLink>(fd, where));
}

} // namespace tolvenor::cli
