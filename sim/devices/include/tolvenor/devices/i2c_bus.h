// An I2C bus at the level of its conditions and bytes: START, repeated START,
// address and data bytes with their acknowledge, STOP. Whoever drives it (the
// host double of the driver library, the simulated I2C peripheral) decides the
// bit timing and passes the times; the bus keeps the log of what happened.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tolvenor/devices/event_queue.h"
#include "tolvenor/devices/signal.h"

namespace tolvenor::devices {

// A target on the bus. Calls arrive in bus order; a device answers only while
// it is the one addressed since the last START.
class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // 7-bit address this device answers to: the first of address_count()
    // consecutive ones (a 24C16 answers at eight).
    virtual std::uint8_t address() const = 0;
    virtual int address_count() const { return 1; }
    // Every START or repeated START on the bus, addressed or not.
    virtual void on_start() = 0;
    // The address byte names this device, at `target` (7-bit); return true
    // to acknowledge.
    virtual bool on_address(std::uint8_t target, bool read) = 0;
    // A byte from the master after an acknowledged write address; true = ACK.
    virtual bool on_write(std::uint8_t byte) = 0;
    // The next byte this device sends after an acknowledged read address.
    virtual std::uint8_t on_read() = 0;
    // The master's answer to the byte just read: true = ACK (more wanted).
    virtual void on_master_ack(bool ack) = 0;
    // Every STOP on the bus, addressed or not.
    virtual void on_stop() = 0;
    // The byte this device puts on SDA, bit by bit from the most significant,
    // once the master has acknowledged a byte it sent; none while it leaves
    // SDA alone.
    virtual std::optional<std::uint8_t> driving() const { return std::nullopt; }
};

enum class BusEventKind : std::uint8_t { Start, RepeatedStart, Address, Write, Read, Stop };

struct BusEvent {
    BusEventKind kind;
    std::uint8_t byte = 0; // the address byte (7-bit address << 1 | R/W) or the data byte
    bool ack = false;      // Address/Write: the target's ACK; Read: the master's ACK
    Nanos start = 0;       // when the condition or the byte's first bit began
    Nanos end = 0;         // when it ended (after the acknowledge bit for bytes)
};

class I2cBus {
public:
    // Up to eight devices; a device not attached does not exist on the bus.
    // Attaching a ninth device, or one at an address already taken,
    // throws (std::length_error, std::invalid_argument).
    void attach(I2cDevice &device);
    void detach(I2cDevice &device);

    // Conditions and bytes, driven by the master. `start`/`end` are the
    // virtual times of the condition or byte, for the log.
    void start(Nanos start, Nanos end);
    // The first byte after a START: returns the acknowledge of the device that
    // matches (false when none does).
    bool address(std::uint8_t byte, Nanos start, Nanos end);
    bool write(std::uint8_t byte, Nanos start, Nanos end);
    std::uint8_t read(bool master_ack, Nanos start, Nanos end);
    // A STOP needs SDA to rise while SCL is high. With a target holding SDA
    // low the lines are wired-AND: nothing happens, the bus stays busy and
    // false is returned.
    bool stop(Nanos start, Nanos end);

    bool busy() const { return busy_; } // between a START and its STOP

    // SDA at line level, for the classic stuck bus: a target cut off in the
    // middle of a byte it was sending (the master reset during a read) keeps
    // SDA low while it shifts out zeros. `pulses` (clamped to 1..9) is the
    // number of SCL clocks, counted on their falling edges, until its byte
    // ends and it lets go of SDA for the acknowledge slot. There it reads the
    // master's answer as SCL rises (scl_rise): SDA left high (NACK) ends its
    // transfer; SDA low (ACK) asks for another byte, which it sends, zeros
    // again, from the next falling edge. So a master that keeps SDA low while
    // clocking never frees it. Meant for an idle bus: only clocks reported
    // through scl_pulse()/scl_rise() count, and the I2C peripheral cannot
    // START while SDA is low, so they come from GPIO.
    void hold_sda_low(int pulses);
    bool sda_released() const { return sda_steps_ == 0 || (sda_levels_ & 1u) != 0; }
    // A target put there by hold_sda_low() is still in its transfer (holding
    // SDA, or waiting for the acknowledge or for its next byte).
    bool sda_stuck() const { return stuck_; }
    // One SCL clock, at its falling edge; a holding target shifts one bit.
    void scl_pulse();
    // SCL rising, with SDA's level on the line: the acknowledge slot's answer.
    void scl_rise(bool sda);
    // Clocks seen by scl_pulse() since the bus was made (recovery checks).
    std::uint32_t scl_pulses() const { return scl_pulses_; }
    // Told with the new level whenever a target grabs or lets go of SDA.
    Subscription on_sda_change(std::function<void(bool released)> cb) { return sda_changed_.subscribe(std::move(cb)); }

    // SCL at line level: a target that holds SCL low (a chip whose interface
    // has locked up stretching the clock) until let go. No clocking frees it.
    // Meant for an idle bus, like hold_sda_low().
    void hold_scl_low(bool held);
    bool scl_released() const { return !scl_held_; }
    Subscription on_scl_change(std::function<void(bool released)> cb) { return scl_changed_.subscribe(std::move(cb)); }

    // The bench loses power: every target forgets the transfer it was in and
    // lets go of the lines it held; the log is kept.
    void power_cycle();

    const std::vector<BusEvent> &log() const { return log_; }
    void clear_log() { log_.clear(); }
    // Whether events are added to log() (on by default; turning it off drops
    // the log). Observers see every event either way, so a long run can
    // follow the bus without keeping it.
    void keep_log(bool keep) {
        keep_log_ = keep;
        if (!keep) {
            std::vector<BusEvent>().swap(log_);
        }
    }
    // Called for each event as it is logged (traces, quiet detection).
    Subscription on_event(std::function<void(const BusEvent &)> observer) {
        return logged_.subscribe(std::move(observer));
    }

private:
    std::vector<I2cDevice *> devices_;
    I2cDevice *selected_ = nullptr;
    bool selected_read_ = false;
    bool busy_ = false;
    bool awaiting_address_ = false; // the next byte is the one after a START
    std::vector<BusEvent> log_;
    bool keep_log_ = true;
    Signal<const BusEvent &> logged_;
    // What a target puts on SDA: the level now in bit 0, the next ones above
    // it, one per SCL clock; after sda_steps_ clocks it lets go.
    std::uint16_t sda_levels_ = 0;
    int sda_steps_ = 0;
    // The sending target's byte has ended and it waits for the master's
    // acknowledge; after an ACK it sends again from the next falling edge.
    bool awaiting_ack_ = false;
    bool next_byte_ = false;
    bool stuck_ = false; // the target is one hold_sda_low() put there
    std::uint32_t scl_pulses_ = 0;
    Signal<bool> sda_changed_;
    bool scl_held_ = false;
    Signal<bool> scl_changed_;
    void record(const BusEvent &e);
    void drive_sda(std::uint16_t levels, int steps);
    void let_go(); // the sending target ends its transfer
};

} // namespace tolvenor::devices
