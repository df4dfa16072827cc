// tolvenor-sim's `monitor` commands for the GDB server: virtual time, text
// typed ahead of the console (`ahead`) and chips in and out of their sockets
// (`reset` and `help` come with the server).
#pragma once

#include "session.h"
#include "tolvenor/gdb/monitor.h"
#include "tolvenor/mcu/bench.h"

namespace tolvenor::cli {

void add_monitor_commands(gdb::MonitorCommands &monitor, mcu::Bench &bench, TypeAhead &ahead);

} // namespace tolvenor::cli
