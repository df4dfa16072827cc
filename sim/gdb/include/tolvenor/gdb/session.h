// One debugger connection: takes the bytes GDB sends, answers each packet
// against a DebugTarget, and reports the target's stops. No sockets here:
// the TCP server (server.h) and the tests feed bytes in and take bytes out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tolvenor/gdb/debug_target.h"
#include "tolvenor/gdb/monitor.h"
#include "tolvenor/gdb/packet.h"

namespace tolvenor::gdb {

// The largest packet either side sends, announced in qSupported.
constexpr std::size_t kPacketSize = 4096;

class GdbSession {
public:
    // Both must outlive the session.
    GdbSession(DebugTarget &target, const MonitorCommands &monitor) : target_(target), monitor_(monitor) {}

    // Bytes from GDB.
    void receive(std::string_view bytes);
    // While the target runs: sends the stop reply once it has stopped.
    void poll();
    // The connection dropped without `D` or `k`: the target runs on freely.
    void connection_lost();

    // Bytes for GDB, taken once.
    std::string take_output() { return std::exchange(output_, {}); }
    bool running() const { return running_; }
    // After `D` or `k`: the connection is to be closed.
    bool finished() const { return finished_; }

private:
    void handle(const Incoming &in);
    // The reply to a packet; empty optional: none now (the target resumed, or was killed).
    std::optional<std::string> answer(std::string_view packet);
    std::optional<std::string> query(std::string_view packet);
    std::optional<std::string> v_packet(std::string_view packet);
    std::string read_all_registers();
    std::string write_all_registers(std::string_view hex);
    std::string read_register(std::string_view args);
    std::string write_register(std::string_view args);
    std::string read_memory(std::string_view args);
    std::string write_memory(std::string_view args, bool binary);
    std::string breakpoint(std::string_view packet);
    std::optional<std::string> resume(ResumeMode mode, std::string_view address);
    std::string read_features(std::string_view args);
    std::string stop_reply() const;
    void send(std::string_view payload);

    DebugTarget &target_;
    const MonitorCommands &monitor_;
    PacketReader reader_{kPacketSize};
    std::string output_;
    std::string last_packet_; // resent on a `-`
    StopReason last_stop_{};
    bool no_ack_ = false;
    bool running_ = false;
    bool finished_ = false;
};

} // namespace tolvenor::gdb
