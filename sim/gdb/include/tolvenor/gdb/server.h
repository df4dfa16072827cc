// The GDB server on a TCP port of 127.0.0.1 (never reachable from other
// machines), one debugger at a time. The program's run loop calls service()
// between slices of execution: it accepts a debugger, answers its packets
// and reports the target's stops.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tolvenor/gdb/debug_target.h"
#include "tolvenor/gdb/monitor.h"
#include "tolvenor/gdb/session.h"

namespace tolvenor::gdb {

class GdbServer {
public:
    // Listens on 127.0.0.1:`port` (0: a free port). nullptr, with a
    // one-line reason in `error`, when the port cannot be had.
    static std::unique_ptr<GdbServer> listen(std::uint16_t port, DebugTarget &target, std::string &error);
    ~GdbServer();
    GdbServer(const GdbServer &) = delete;
    GdbServer &operator=(const GdbServer &) = delete;

    std::uint16_t port() const { return port_; }
    // The line the program prints on stderr; scripts/debug looks for it.
    std::string announcement() const;

    // The program's `monitor` commands; `help` and `reset` are built in.
    MonitorCommands &monitor() { return monitor_; }

    // Waits up to `timeout` of wall time for a debugger or its bytes (0:
    // only looks), answers what arrived and sends a pending stop reply.
    void service(std::chrono::nanoseconds timeout);
    bool connected() const { return client_ >= 0; }
    // A debugger holds the core halted (connected and not running it).
    bool halted() const { return session_ && !session_->running() && !session_->finished(); }

private:
    GdbServer(int listener, std::uint16_t port, DebugTarget &target);
    void accept_client();
    void flush();
    void drop_client();

    int listener_;
    std::uint16_t port_;
    DebugTarget &target_;
    MonitorCommands monitor_;
    int client_ = -1;
    std::optional<GdbSession> session_;
};

} // namespace tolvenor::gdb
