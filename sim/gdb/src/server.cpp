#include "tolvenor/gdb/server.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tolvenor/gdb/loopback_listener.h"

namespace tolvenor::gdb {

std::unique_ptr<GdbServer> GdbServer::listen(std::uint16_t port, DebugTarget &target, std::string &error) {
    const int fd = listen_on_loopback(port, "GDB port", error);
    if (fd < 0) {
        return nullptr;
    }
    return std::unique_ptr<GdbServer>(new GdbServer(fd, port, target));
}

GdbServer::GdbServer(int listener, std::uint16_t port, DebugTarget &target)
    : listener_(listener), port_(port), target_(target) {
    monitor_.add("reset", "reset the board; the core stays halted at the reset vector", [this](std::string_view) {
        target_.reset();
        // GDB keeps the registers it read before; it rereads them after `flushregs`.
        return std::string("board reset, core halted (run 'flushregs' to see the new registers)\n");
    });
}

GdbServer::~GdbServer() {
    if (client_ >= 0) {
        ::close(client_);
    }
    ::close(listener_);
}

std::string GdbServer::announcement() const {
    return "gdb server on 127.0.0.1:" + std::to_string(port_) +
           " (e.g. gdb-multiarch -ex 'target remote 127.0.0.1:" + std::to_string(port_) + "' IMAGE)";
}

void GdbServer::service(std::chrono::nanoseconds timeout) {
    if (session_) {
        session_->poll();
        flush();
    }
    std::array<pollfd, 2> fds{{{listener_, POLLIN, 0}, {client_, POLLIN, 0}}};
    const auto ns = std::max<std::int64_t>(0, timeout.count());
    const timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    if (::ppoll(fds.data(), fds.size(), &ts, nullptr) <= 0) {
        return;
    }
    if ((fds[0].revents & POLLIN) != 0) {
        accept_client();
    }
    if (client_ < 0 || (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        return;
    }
    std::array<char, 4096> buffer{};
    const ssize_t n = ::recv(client_, buffer.data(), buffer.size(), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    if (n <= 0) {
        session_->connection_lost();
        drop_client();
        return;
    }
    session_->receive(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    session_->poll();
    flush();
}

void GdbServer::accept_client() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    if (client_ >= 0) { // one debugger at a time
        ::close(fd);
        return;
    }
    const int one = 1; // replies are small and each one is awaited
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    client_ = fd;
    // A debugger that attaches halts the core, as a probe does: GDB takes
    // the target to be stopped from its first packet on, and a core left
    // running would move on under its reads and answer late.
    target_.request_halt();
    target_.poll_stop(); // that halt is the attach, not a stop to report
    session_.emplace(target_, monitor_);
}

void GdbServer::flush() {
    if (client_ < 0) {
        return;
    }
    const std::string out = session_->take_output();
    std::string_view rest = out;
    while (!rest.empty()) {
        const ssize_t w = ::send(client_, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            session_->connection_lost();
            drop_client();
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(w));
    }
    if (session_->finished()) {
        drop_client();
    }
}

void GdbServer::drop_client() {
    ::close(client_);
    client_ = -1;
    session_.reset();
}

} // namespace tolvenor::gdb
