// A listening TCP socket on 127.0.0.1, never reachable from other machines:
// the GDB server's, and the serial console's in tolvenor-sim.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvenor::gdb {

// Listens on 127.0.0.1:`port` (0: a free port, written back to `port`) with
// a backlog of one. Returns the descriptor, or -1 with a one-line reason in
// `error` that names the port as `what` ("TCP port", "GDB port").
int listen_on_loopback(std::uint16_t &port, std::string_view what, std::string &error);

} // namespace tolvenor::gdb
