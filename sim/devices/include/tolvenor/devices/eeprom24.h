// The one 24-series EEPROM model of the bench (24C64/24LC64 class): 8192
// bytes, 32-byte pages, two address bytes (13 bits used), an internal write
// cycle during which the chip NACKs its address, random and sequential reads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "tolvenor/devices/event_queue.h"
#include "tolvenor/devices/i2c_bus.h"

namespace tolvenor::devices {

struct EepromStats {
    std::uint64_t page_writes = 0; // committed writes of more than one byte
    std::uint64_t byte_writes = 0; // committed writes of one byte
    std::uint64_t reads = 0;       // bytes sent to the master
    std::uint64_t probes = 0;      // address-only transfers (START, address, STOP)
    std::uint64_t nacks = 0;       // address bytes refused during a write cycle
};

class Eeprom24 final : public I2cDevice {
public:
    static constexpr std::size_t kSize = 8192;
    static constexpr std::size_t kPageSize = 32;
    static constexpr std::uint16_t kAddressMask = kSize - 1; // 13 address bits
    static constexpr Nanos kDefaultWriteCycle = 5'000'000;  // t_WR, 5 ms

    // `pins` are A2..A0 (0..7); the bus address is 0x50 | pins.
    Eeprom24(EventQueue &clock, std::uint8_t pins, Nanos write_cycle = kDefaultWriteCycle);

    void set_write_cycle(Nanos t_wr) { write_cycle_ = t_wr; }
    Nanos write_cycle() const { return write_cycle_; }
    bool in_write_cycle() const;

    std::span<const std::uint8_t, kSize> contents() const { return memory_; }
    // Direct access for tests and for loading a saved image; not bus traffic.
    void load(std::span<const std::uint8_t> image, std::size_t offset = 0);
    std::uint8_t peek(std::uint16_t address) const { return memory_[address & kAddressMask]; }

    // Called when a write cycle completes, with the bytes now in the array
    // (the page range touched); used to persist chips to a file at once.
    void on_committed(std::function<void(std::uint16_t first, std::span<const std::uint8_t> bytes)> cb) {
        committed_ = std::move(cb);
    }

    const EepromStats &stats() const { return stats_; }

    // I2cDevice
    std::uint8_t address() const override { return static_cast<std::uint8_t>(0x50 | (pins_ & 7)); }
    void on_start() override;
    bool on_address(bool read) override;
    bool on_write(std::uint8_t byte) override;
    std::uint8_t on_read() override;
    void on_master_ack(bool ack) override;
    void on_stop() override;

private:
    EventQueue &clock_;
    std::uint8_t pins_;
    Nanos write_cycle_;
    std::array<std::uint8_t, kSize> memory_;
    EepromStats stats_;
    std::function<void(std::uint16_t, std::span<const std::uint8_t>)> committed_;
    // transfer and write-cycle state: chosen by the implementation
    struct Transfer;
};

} // namespace tolvenor::devices
