// When each fault strikes: by virtual time, by the transfers the chip in a
// socket has seen, or by the bytes the terminal has typed. What a fault does
// lives where it belongs (the EEPROM model, the bus, the terminal's frames,
// the bench's power); the plan only decides the moment.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tolvenor/devices/eeprom24.h"
#include "tolvenor/devices/event_queue.h"
#include "tolvenor/devices/i2c_bus.h"
#include "tolvenor/mcu/fault.h"
#include "tolvenor/mcu/usart.h"

namespace tolvenor::mcu {

// What the plan acts on: the bench.
class FaultTarget {
public:
    virtual ~FaultTarget() = default;
    virtual devices::EventQueue &clock() = 0;
    virtual devices::I2cBus &bus() = 0;
    virtual devices::Eeprom24 *chip(int socket) = 0;
    virtual void insert(int socket) = 0;
    virtual void remove(int socket) = 0;
    // The bench loses power; the board restarts as soon as it can.
    virtual void power_cut(std::uint64_t seed) = 0;
    // A break on the receive line, ending now.
    virtual void receive_break() = 0;
};

// What happens to a frame the terminal sends.
struct FrameFate {
    FrameError error = FrameError::None; // None, Framing or Noise
    int copies = 1;                      // overrun: the key arrives this many times
};

class FaultPlan {
public:
    FaultPlan(FaultTarget &target, std::uint64_t seed) : target_(target), seed_(seed) {}

    void add(const Fault &fault);
    void set_seed(std::uint64_t seed) { seed_ = seed; }

    // Hooks the bench calls.
    void chip_attached(int socket, devices::Eeprom24 &chip); // a chip went into a socket
    void bus_event(const devices::BusEvent &event);          // every logged bus event
    FrameFate frame_typed();                                 // a typed frame reaches the receiver

    const std::vector<FaultNote> &log() const { return log_; }
    // Every fault added, in order: when it struck, or why it has not by now.
    std::vector<FaultOutcome> outcomes() const;

private:
    struct Armed {
        Fault fault;
        std::size_t index;
        bool due = false;    // its moment came; it may still wait (idle bus, next frame, write cycle)
        bool struck = false; // it did what it does (noted in the log)
        std::string held_up; // due but not struck: what it waits for, or why it came to nothing
    };
    void strike(Armed &a);
    // Does what the fault does; `frame`: the typed frame a FaultWait::NextFrame fault acts on.
    void act(Armed &a, FrameFate *frame = nullptr);
    std::string typed_byte() const; // the frame typed last, by its count
    void note(Armed &a, std::string what);
    std::string why_not(const Armed &a) const;

    FaultTarget &target_;
    std::uint64_t seed_;
    std::vector<std::unique_ptr<Armed>> faults_;
    std::vector<Armed *> waiting_for_idle_bus_; // line faults: the bus is between transfers
    std::vector<Armed *> rx_armed_;             // terminal faults: the next typed frame
    // By socket: armed for the next write cycle; transfers as the chip
    // counts them; whether a chip was ever in it.
    std::vector<Armed *> power_cut_armed_ = std::vector<Armed *>(devices::kChipSockets);
    std::vector<std::uint64_t> transfers_ = std::vector<std::uint64_t>(devices::kChipSockets);
    std::vector<bool> ever_held_ = std::vector<bool>(devices::kChipSockets);
    std::array<std::array<devices::Subscription, 2>, devices::kChipSockets>
        chip_hooks_; // by socket: the chip in it now
    std::uint64_t typed_ = 0;
    std::vector<FaultNote> log_;
};

} // namespace tolvenor::mcu
