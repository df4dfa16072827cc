/*
 * Reads a bus log as EEPROM traffic: the log is cut into transfers, those that did not start are
 * dropped, and each remaining one is folded into a single record.
 */
#include "tolvenor/devices/eeprom_transfer.h"

#include "tolvenor/devices/bus_transfer.h"
#include "tolvenor/devices/eeprom24.h"

namespace tolvenor::devices {

namespace {

EepromTransfer decode(const BusTransfer &bus) {
    EepromTransfer t;
    t.start = bus.start();
    t.end = bus.end();
    t.all_acked = true;
    int address_bytes = 0;
    bool seen_address = false;
    std::uint16_t memory = 0;
    for (const BusEvent &e : bus.events) {
        switch (e.kind) {
        case BusEventKind::Address: {
            if (!seen_address) {
                // The shift drops the read bit, so 0xA0 and 0xA1 both give target 0x50. Only the
                // first address byte sets the chip; a target outside the sockets gives -1.
                const int target = e.byte >> 1;
                const int socket = target - Eeprom24::kBaseAddress;
                t.chip = (socket >= 0 && socket < kChipSockets) ? socket : -1;
                t.address_acked = e.ack;
                seen_address = true;
            }
            // A random read sends a write address, then a read address after its repeated START;
            // one read bit marks the whole transfer.
            if ((e.byte & 1) != 0) {
                t.read = true;
            }
            t.all_acked = t.all_acked && e.ack;
            break;
        }
        case BusEventKind::Write:
            if (address_bytes < 2) {
                memory = static_cast<std::uint16_t>((memory << 8) | e.byte);
                if (++address_bytes == 2) {
                    t.memory_address = memory;
                }
            } else {
                t.data.push_back(e.byte);
            }
            t.all_acked = t.all_acked && e.ack;
            break;
        // This acknowledge comes from the master, which refuses a byte to end the read, so it
        // leaves all_acked alone.
        case BusEventKind::Read: t.data.push_back(e.byte); break;
        case BusEventKind::Start:
        case BusEventKind::RepeatedStart:
        case BusEventKind::Stop: break;
        }
    }
    return t;
}

} // namespace

std::vector<EepromTransfer> eeprom_transfers(std::span<const BusEvent> log) {
    std::vector<EepromTransfer> out;
    for (const BusTransfer &t : split_transfers(log)) {
        if (t.started()) {
            out.push_back(decode(t));
        }
    }
    return out;
}

} // namespace tolvenor::devices
