// Bus logs as short text, one transfer per string, so tests state frames
// the way a logic analyser shows them:
//   "S @AA+ 12+ 34+ 41+ P"   START, address 0xAA acked, data bytes acked, STOP
//   "Sr @AB+ <5A- P"         repeated START, read address, byte read with master NACK
// '+' is an acknowledge and '-' a NACK. A transfer left without STOP ends
// the log without "P".
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "tolvenor/devices/i2c_bus.h"

namespace host_test {

inline std::string event_text(const tolvenor::devices::BusEvent &e)
{
    using tolvenor::devices::BusEventKind;
    char text[8];
    const char mark = e.ack ? '+' : '-';
    switch (e.kind) {
    case BusEventKind::Start:
        return "S";
    case BusEventKind::RepeatedStart:
        return "Sr";
    case BusEventKind::Stop:
        return "P";
    case BusEventKind::Address:
        std::snprintf(text, sizeof text, "@%02X%c", e.byte, mark);
        return text;
    case BusEventKind::Write:
        std::snprintf(text, sizeof text, "%02X%c", e.byte, mark);
        return text;
    case BusEventKind::Read:
        std::snprintf(text, sizeof text, "<%02X%c", e.byte, mark);
        return text;
    }
    return "?";
}

// One string per transfer (START to STOP).
inline std::vector<std::string> transfers(std::span<const tolvenor::devices::BusEvent> log)
{
    std::vector<std::string> out;
    std::string current;
    for (const auto &e : log) {
        if (e.kind == tolvenor::devices::BusEventKind::Start && !current.empty()) {
            out.push_back(current);
            current.clear();
        }
        if (!current.empty()) {
            current += ' ';
        }
        current += event_text(e);
        if (e.kind == tolvenor::devices::BusEventKind::Stop) {
            out.push_back(current);
            current.clear();
        }
    }
    if (!current.empty()) {
        out.push_back(current);
    }
    return out;
}

} // namespace host_test
