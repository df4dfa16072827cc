// The one 24-series EEPROM model of the bench, of any kind of chip_kind.h
// (the bench's own 24C64: 8192 bytes, 32-byte pages, two address bytes of
// which 13 bits are used; a 24C16: one address byte and three block bits in
// the device address): an internal write cycle during which the chip NACKs
// its address, page writes that roll over inside their page, random and
// sequential reads that wrap at the end of the array.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tolvenor/devices/chip_kind.h"
#include "tolvenor/devices/event_queue.h"
#include "tolvenor/devices/i2c_bus.h"
#include "tolvenor/devices/signal.h"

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
    static constexpr Nanos kDefaultWriteCycle = 5'000'000;         // t_WR, 5 ms
    static constexpr std::uint8_t kBaseAddress = kChipBaseAddress; // with A2..A0 low

    // `pins` are A2..A0 (0..7); the bus address is kBaseAddress | pins, less
    // the pins the kind takes as block bits (bus_addresses()).
    Eeprom24(EventQueue &clock, std::uint8_t pins, Nanos write_cycle = kDefaultWriteCycle,
             const ChipKind &kind = kBenchChip);
    // A write cycle still running is cut off: the chip loses its power.
    ~Eeprom24() override;
    // The bus and the clock's pending events hold pointers to the chip: it
    // stays where it was made.
    Eeprom24(const Eeprom24 &) = delete;
    Eeprom24 &operator=(const Eeprom24 &) = delete;

    // Applies to write cycles started from now on.
    void set_write_cycle(Nanos t_wr) { write_cycle_ = t_wr; }
    Nanos write_cycle() const { return write_cycle_; }
    // From the committing STOP until t_WR later; the new bytes reach the
    // array (contents(), peek()) only at the end.
    bool in_write_cycle() const;

    const ChipKind &kind() const { return kind_; }
    std::span<const std::uint8_t> contents() const { return memory_; }
    // Direct access for tests and for loading a saved image; not bus traffic.
    // Throws std::out_of_range when the image does not fit from `offset`.
    void load(std::span<const std::uint8_t> image, std::size_t offset = 0);
    std::uint8_t peek(std::uint32_t address) const { return memory_[address & address_mask()]; }

    // Called when a write cycle completes, with the bytes now in the array
    // (the page range touched); used to persist chips to a file at once.
    Subscription on_committed(std::function<void(std::uint16_t first, std::span<const std::uint8_t> bytes)> cb) {
        return committed_.subscribe(std::move(cb));
    }

    const EepromStats &stats() const { return stats_; }

    // Faults of a damaged or badly seated chip, set by the bench's fault plan.
    // The next data byte written after a memory address is refused (NACK);
    // one transfer only.
    void refuse_next_data_byte() { refuse_data_ = true; }
    // Every write cycle started from now on never ends: the chip NACKs its
    // address for good, and the bytes never reach the array.
    void never_finish_writes() { never_ready_ = true; }
    // Power lost: a transfer under way is forgotten and a write cycle under
    // way is cut short, leaving every byte of its page undefined (drawn from
    // `seed`, so runs repeat); those bytes go to on_committed like any write.
    // Returns true when a write cycle was cut.
    bool cut_power(std::uint64_t seed);
    // Called with the ordinal (1, 2, ...) of each transfer that names this
    // chip, before the chip answers its address.
    Subscription on_addressed(std::function<void(std::uint64_t ordinal)> cb) {
        return addressed_.subscribe(std::move(cb));
    }
    // Called when a write cycle starts (the committing STOP).
    Subscription on_cycle_start(std::function<void()> cb) { return cycle_started_.subscribe(std::move(cb)); }

    // I2cDevice
    std::uint8_t address() const override { return bus_addresses(kind_, pins_).first; }
    int address_count() const override { return bus_addresses(kind_, pins_).count; }
    void on_start() override;
    bool on_address(std::uint8_t target, bool read) override;
    bool on_write(std::uint8_t byte) override;
    std::uint8_t on_read() override;
    void on_master_ack(bool ack) override;
    void on_stop() override;
    std::optional<std::uint8_t> driving() const override;

private:
    EventQueue &clock_;
    std::uint8_t pins_;
    Nanos write_cycle_;
    ChipKind kind_;
    std::vector<std::uint8_t> memory_;
    EepromStats stats_;
    Signal<std::uint16_t, std::span<const std::uint8_t>> committed_;
    // What a write transfer has sent into the page buffer so far; on a
    // committing STOP it moves into the write cycle.
    struct PageWrite {
        std::uint16_t page = 0;                         // first address of the page
        std::array<std::uint8_t, kMaxPageSize> bytes{}; // the new bytes, by offset in the page
        std::array<bool, kMaxPageSize> written{};       // offsets that received a byte
        std::uint32_t count = 0;                        // data bytes received (may exceed a page)
    };
    enum class Phase : std::uint8_t {
        Idle,        // not addressed since the last START or STOP
        AddressHigh, // write address acknowledged, memory address high byte next (two-byte parts)
        AddressLow,  // low byte next
        Data,        // data bytes go into the page buffer
        Reading,     // read address acknowledged, sending bytes
        ReadEnded,   // the master answered NACK: SDA released until STOP/START
    };
    struct Transfer {
        Phase phase = Phase::Idle;
        std::uint8_t address_high = 0; // or the block bits of a one-byte part
        std::uint32_t bytes = 0;       // bytes since the address byte, either way
        PageWrite write;               // made afresh as a data phase begins, read only in one
        // Every chip on the bus hears every START and STOP: the page buffer
        // (hundreds of bytes) is left as it is.
        void end() {
            phase = Phase::Idle;
            address_high = 0;
            bytes = 0;
        }
    };

    // The part's geometry: address bits above its size are ignored; a page
    // write rolls over inside its page.
    std::uint16_t address_mask() const;
    std::size_t page_bytes() const;
    std::uint16_t page_mask() const;   // the page's first address, from any in it
    std::uint16_t offset_mask() const; // the offset inside the page
    void commit(const PageWrite &write);
    void finish_cycle();
    void finish_cycle_if_due();

    Transfer transfer_;
    bool refuse_data_ = false;
    bool never_ready_ = false;
    std::uint64_t addressed_count_ = 0;
    bool transfer_counted_ = false; // this transfer (START to STOP) has been counted
    Signal<std::uint64_t> addressed_;
    Signal<> cycle_started_;
    std::uint16_t counter_ = 0; // internal address counter
    bool cycle_active_ = false;
    Nanos cycle_end_ = 0;
    EventQueue::Id cycle_event_ = 0;
    PageWrite cycle_write_;
};

} // namespace tolvenor::devices
