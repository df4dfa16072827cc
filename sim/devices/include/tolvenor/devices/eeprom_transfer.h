// A bus log read as 24-series EEPROM traffic: per transfer, which socket was
// addressed, the two memory address bytes, the data, and the acknowledges.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tolvenor/devices/i2c_bus.h"

namespace tolvenor::devices {

struct EepromTransfer {
    int chip = -1;                               // socket 0..7 from the address byte, -1 when outside 0x50..0x57
    bool read = false;                           // a read (write of the memory address, repeated START, read)
    bool address_acked = false;                  // the chip acknowledged its address
    std::optional<std::uint16_t> memory_address; // the two address bytes, when sent
    std::vector<std::uint8_t> data;              // bytes written after the memory address, or bytes read
    bool all_acked = false;                      // every byte the master sent was acknowledged
    Nanos start = 0;
    Nanos end = 0;
};

// Transfers that begin with a START; bytes logged outside one are left out.
std::vector<EepromTransfer> eeprom_transfers(std::span<const BusEvent> log);

} // namespace tolvenor::devices
