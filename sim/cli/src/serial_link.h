// Where the board's console (USART2) meets a person: this terminal, a
// pseudo-terminal, or a TCP client on 127.0.0.1. Bytes pass unchanged both
// ways; the piped case (standard input not a terminal) is the piped session's.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace tolvenor::cli {

class SerialLink {
public:
    virtual ~SerialLink() = default;
    // Waits up to `timeout` of wall time for input (0: only looks) and
    // appends what arrived to `typed`. Returns early on input or a signal.
    virtual void wait(std::chrono::nanoseconds timeout, std::string &typed) = 0;
    // Bytes the board sent.
    virtual void send(std::string_view bytes) = 0;
    // The person asked to leave (Ctrl-] on the simulator's own terminal).
    virtual bool quit_requested() const { return false; }
};

// This terminal in raw mode; Ctrl-] (0x1D) quits and is not passed on.
std::unique_ptr<SerialLink> make_terminal_link();

// A new pseudo-terminal in raw mode; its path and a raw client's command
// are printed on stderr. When standard input is a terminal in the
// foreground, Ctrl-] typed there asks to leave (quit_requested()).
// Fails with a one-line reason.
Result<std::unique_ptr<SerialLink>> make_pty_link();

// Listens on 127.0.0.1:`port` (0: a free port), one client at a time; the
// port and a raw client's command are printed on stderr. Ctrl-] on the
// simulator's own terminal as for the pty. Fails with a one-line reason.
Result<std::unique_ptr<SerialLink>> make_tcp_link(std::uint16_t port);

// Shared by the links and the piped session: poll() on up to two
// descriptors with a wall-clock timeout; EINTR counts as a timeout.
// Returns the readable mask (bit 0: a, bit 1: b).
unsigned wait_readable(int a, int b, std::chrono::nanoseconds timeout);

// write() of everything, retried over short writes; false when the reader is gone.
bool write_all(int fd, std::string_view bytes);

} // namespace tolvenor::cli
