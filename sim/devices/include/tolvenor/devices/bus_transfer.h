// A bus log cut into transfers, START to STOP, and the short text every test
// tier uses to state them the way a logic analyser shows them:
//   "S @AA+ 12+ 34+ 41+ P"   START, address 0xAA acked, data bytes acked, STOP
//   "S @AA+ 00+ 10+ Sr @AB+ <5A- P"
//                            ... repeated START, read address, byte read with master NACK
// '+' is an acknowledge and '-' a NACK. A transfer the log leaves open has no
// "P"; bytes logged outside any START form a transfer of their own, without "S".
#pragma once

#include <span>
#include <string>
#include <vector>

#include "tolvenor/devices/i2c_bus.h"

namespace tolvenor::devices {

struct BusTransfer {
    std::vector<BusEvent> events; // never empty

    bool started() const { return events.front().kind == BusEventKind::Start; }
    Nanos start() const { return events.front().start; }
    Nanos end() const { return events.back().end; }
};

std::vector<BusTransfer> split_transfers(std::span<const BusEvent> log);

std::string event_text(const BusEvent &event);
std::string transfer_text(const BusTransfer &transfer);
// One string per transfer of `log`.
std::vector<std::string> transfer_texts(std::span<const BusEvent> log);

} // namespace tolvenor::devices
