// The console built for the host: the firmware's console, EEPROM driver and
// receive path on the driver-library double, with chips on its bus. Kept
// apart from the simulator's headers, whose names the firmware's device
// header would clash with.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "tolvenor/devices/chip_kind.h"
#include "tolvenor/devices/eeprom24.h"

class HostConsole {
public:
    // A chip put in later (insert) is of its socket's kind in `chips`, else
    // the bench's own, as on the simulated board.
    explicit HostConsole(const tolvenor::devices::ChipSockets &chips);
    ~HostConsole();
    HostConsole(const HostConsole &) = delete;
    HostConsole &operator=(const HostConsole &) = delete;

    // One key, as the receive interrupt delivers it, then passes of the main
    // loop until it has been handled; returns every byte sent meanwhile.
    std::string type(std::uint8_t key);
    tolvenor::devices::Eeprom24 *chip(int socket) { return chips_[static_cast<std::size_t>(socket)].get(); }
    void insert(int socket);
    void remove(int socket);

private:
    tolvenor::devices::ChipSockets kinds_;
    std::array<std::unique_ptr<tolvenor::devices::Eeprom24>, tolvenor::devices::kChipSockets> chips_;
};
