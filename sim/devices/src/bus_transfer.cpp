/*
 * Cuts a flat log of bus events into transfers and renders them as short text. A Start opens a
 * transfer and a Stop closes it, while a repeated START stays inside the one under way.
 */
#include "tolvenor/devices/bus_transfer.h"

#include <cstdio>

namespace tolvenor::devices {

std::vector<BusTransfer> split_transfers(std::span<const BusEvent> log) {
    std::vector<BusTransfer> out;
    bool open = false; // the last transfer takes further events
    for (const BusEvent &e : log) {
        // A log that begins mid-transfer, or an event after a Stop, opens a transfer even without
        // a Start, so back() below always has an element. A Start while one is open leaves that
        // one without a Stop.
        if (!open || e.kind == BusEventKind::Start) {
            out.push_back({});
            open = true;
        }
        out.back().events.push_back(e);
        if (e.kind == BusEventKind::Stop) {
            open = false;
        }
    }
    return out;
}

std::string event_text(const BusEvent &e) {
    // The longest form, such as "<A0+", needs five chars with its terminator.
    char text[8];
    const char mark = e.ack ? '+' : '-';
    switch (e.kind) {
    case BusEventKind::Start: return "S";
    case BusEventKind::RepeatedStart: return "Sr";
    case BusEventKind::Stop: return "P";
    case BusEventKind::Address: std::snprintf(text, sizeof text, "@%02X%c", e.byte, mark); return text;
    case BusEventKind::Write: std::snprintf(text, sizeof text, "%02X%c", e.byte, mark); return text;
    case BusEventKind::Read: std::snprintf(text, sizeof text, "<%02X%c", e.byte, mark); return text;
    }
    return "?";
}

std::string transfer_text(const BusTransfer &transfer) {
    std::string text;
    for (const BusEvent &e : transfer.events) {
        if (!text.empty()) {
            text += ' ';
        }
        text += event_text(e);
    }
    return text;
}

std::vector<std::string> transfer_texts(std::span<const BusEvent> log) {
    std::vector<std::string> out;
    for (const BusTransfer &t : split_transfers(log)) {
        out.push_back(transfer_text(t));
    }
    return out;
}

} // namespace tolvenor::devices
