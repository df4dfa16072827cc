#include "serial_link.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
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
    if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) closed = true;
    return {};
}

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
        if ((wait_readable(STDIN_FILENO, -1, timeout) & 1U) == 0) return;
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
    PtyLink(int master, int slave) : master_(master), slave_(slave) {}
    ~PtyLink() override {
        ::close(slave_);
        ::close(master_);
    }
    void wait(std::chrono::nanoseconds timeout, std::string &typed) override {
        if ((wait_readable(master_, -1, timeout) & 1U) == 0) return;
        bool closed = false;
        typed += read_available(master_, closed);
    }
    // Nobody reading and the pty's buffer full: the bytes are lost, as on
    // a real UART with nothing attached.
    void send(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t w = ::write(master_, bytes.data(), bytes.size());
            if (w <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(w));
        }
    }

private:
    int master_;
    int slave_; // kept open so the master never sees a hang-up between clients
};

class TcpLink final : public SerialLink {
public:
    explicit TcpLink(int listener) : listener_(listener) {}
    ~TcpLink() override {
        if (client_ >= 0) ::close(client_);
        ::close(listener_);
    }
    void wait(std::chrono::nanoseconds timeout, std::string &typed) override {
        const unsigned ready = wait_readable(listener_, client_, timeout);
        if ((ready & 1U) != 0) accept_client();
        if ((ready & 2U) != 0) {
            bool closed = false;
            typed += read_available(client_, closed);
            if (closed) drop_client();
        }
    }
    // With no client, output waits (up to kPendingLimit, oldest dropped) and
    // is delivered on connect, so a person who connects after start-up still
    // sees the banner and the menu, as they would on the pseudo-terminal.
    void send(std::string_view bytes) override {
        if (client_ < 0) {
            pending_ += bytes;
            if (pending_.size() > kPendingLimit) pending_.erase(0, pending_.size() - kPendingLimit);
            return;
        }
        while (!bytes.empty()) {
            const ssize_t w = ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                drop_client();
                return;
            }
            bytes.remove_prefix(static_cast<std::size_t>(w));
        }
    }

private:
    void accept_client() {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        if (client_ >= 0) { // one client at a time: the newcomer is turned away
            ::close(fd);
            return;
        }
        client_ = fd;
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
};

} // namespace

unsigned wait_readable(int a, int b, std::chrono::nanoseconds timeout) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    const auto ns = std::max<std::int64_t>(0, timeout.count());
    const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    if (::ppoll(fds, 2, &ts, nullptr) <= 0) return 0;
    unsigned mask = 0;
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) mask |= 1U;
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) mask |= 2U;
    return mask;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t w = ::write(fd, bytes.data(), bytes.size());
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
}

std::unique_ptr<SerialLink> make_terminal_link() { return std::make_unique<TerminalLink>(); }

std::unique_ptr<SerialLink> make_pty_link(std::string &error) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0) ::close(master);
        return nullptr;
    }
    const char *name = ::ptsname(master);
    const int slave = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0) {
        error = std::string("cannot open the pseudo-terminal: ") + std::strerror(errno);
        ::close(master);
        return nullptr;
    }
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B115200);
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    std::cerr << "tolvenor-sim: serial port " << name << " (e.g. picocom -b 115200 " << name << ")\n";
    return std::make_unique<PtyLink>(master, slave);
}

std::unique_ptr<SerialLink> make_tcp_link(std::uint16_t port, std::string &error) {
    const int fd = gdb::listen_on_loopback(port, "TCP port", error);
    if (fd < 0) return nullptr;
    std::cerr << "tolvenor-sim: serial port 127.0.0.1:" << port << " (e.g. nc 127.0.0.1 " << port << ")\n";
    return std::make_unique<TcpLink>(fd);
}

} // namespace tolvenor::cli
