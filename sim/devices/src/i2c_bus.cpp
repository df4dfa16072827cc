#include "tolvenor/devices/i2c_bus.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace tolvenor::devices {

namespace {
constexpr std::size_t kMaxDevices = 8;
constexpr std::uint8_t kReadBit = 0x01;
constexpr std::uint8_t kNobody = 0xFF; // what a released SDA line reads as
} // namespace

void I2cBus::attach(I2cDevice &device) {
    if (std::find(devices_.begin(), devices_.end(), &device) != devices_.end()) {
        return;
    }
    // Two targets answering the same address would both drive SDA; that is a
    // wiring fault of the bench, not something to simulate quietly.
    for (const I2cDevice *other : devices_) {
        const int first = std::max(other->address(), device.address());
        if (first < other->address() + other->address_count() && first < device.address() + device.address_count()) {
            char text[64];
            std::snprintf(text, sizeof text, "I2C address 0x%02X is already taken on the bus", first);
            throw std::invalid_argument(text);
        }
    }
    if (devices_.size() >= kMaxDevices) {
        throw std::length_error("the bus carries at most eight devices");
    }
    devices_.push_back(&device);
}

void I2cBus::detach(I2cDevice &device) {
    std::erase(devices_, &device);
    if (selected_ == &device) {
        selected_ = nullptr;
    }
}

void I2cBus::start(Nanos start, Nanos end) {
    const bool repeated = busy_;
    busy_ = true;
    selected_ = nullptr;
    awaiting_address_ = true;
    record({repeated ? BusEventKind::RepeatedStart : BusEventKind::Start, 0, false, start, end});
    let_go(); // a target sending lets go at a START
    for (I2cDevice *device : devices_) {
        device->on_start();
    }
}

bool I2cBus::address(std::uint8_t byte, Nanos start, Nanos end) {
    // Targets decode an address only as the first byte after a START; a byte
    // sent as "address" anywhere else selects nobody.
    bool ack = false;
    selected_ = nullptr;
    if (busy_ && awaiting_address_) {
        const std::uint8_t target = byte >> 1;
        const bool read = (byte & kReadBit) != 0;
        const auto it = std::find_if(devices_.begin(), devices_.end(), [target](const I2cDevice *d) {
            return target >= d->address() && target < d->address() + d->address_count();
        });
        if (it != devices_.end()) {
            ack = (*it)->on_address(target, read);
            if (ack) {
                selected_ = *it;
                selected_read_ = read;
            }
        }
    }
    awaiting_address_ = false;
    record({BusEventKind::Address, byte, ack, start, end});
    return ack;
}

bool I2cBus::write(std::uint8_t byte, Nanos start, Nanos end) {
    bool ack = false;
    if (selected_ != nullptr && !selected_read_) {
        ack = selected_->on_write(byte);
    }
    record({BusEventKind::Write, byte, ack, start, end});
    return ack;
}

std::uint8_t I2cBus::read(bool master_ack, Nanos start, Nanos end) {
    std::uint8_t byte = kNobody;
    std::uint16_t next_levels = 0;
    int next_steps = 0;
    if (selected_ != nullptr && selected_read_) {
        byte = selected_->on_read();
        selected_->on_master_ack(master_ack);
        // Acknowledged, the target goes on at once: the next byte's first bit
        // is on SDA as soon as SCL falls after the acknowledge.
        if (const auto next = master_ack ? selected_->driving() : std::nullopt) {
            constexpr int kBits = 8;
            for (int i = 0; i < kBits; ++i) {
                next_levels |= static_cast<std::uint16_t>(((*next >> (kBits - 1 - i)) & 1u) << i);
            }
            next_steps = kBits; // at the acknowledge slot it lets go
        }
    }
    record({BusEventKind::Read, byte, master_ack, start, end});
    awaiting_ack_ = next_byte_ = false;
    drive_sda(next_levels, next_steps);
    return byte;
}

bool I2cBus::stop(Nanos start, Nanos end) {
    if (!sda_released()) {
        return false;
    }
    busy_ = false;
    selected_ = nullptr;
    awaiting_address_ = false;
    let_go();
    record({BusEventKind::Stop, 0, false, start, end});
    for (I2cDevice *device : devices_) {
        device->on_stop();
    }
    return true;
}

void I2cBus::hold_sda_low(int pulses) {
    constexpr int kBitsAndAck = 9;
    let_go();
    stuck_ = true;
    drive_sda(0, std::clamp(pulses, 1, kBitsAndAck));
}

void I2cBus::drive_sda(std::uint16_t levels, int steps) {
    const bool was_released = sda_released();
    sda_levels_ = levels;
    sda_steps_ = steps;
    if (sda_released() != was_released) {
        sda_changed_(sda_released());
    }
}

void I2cBus::let_go() {
    awaiting_ack_ = next_byte_ = stuck_ = false;
    drive_sda(0, 0);
}

void I2cBus::scl_pulse() {
    ++scl_pulses_;
    // SCL is low: whatever SDA does now is no START or STOP.
    if (next_byte_) {
        constexpr int kBits = 8;
        next_byte_ = false;
        drive_sda(0, kBits);
        return;
    }
    if (sda_steps_ == 0) {
        return;
    }
    drive_sda(static_cast<std::uint16_t>(sda_levels_ >> 1), sda_steps_ - 1);
    awaiting_ack_ = sda_steps_ == 0; // its byte is out: the acknowledge slot
}

// RM0390 24.3.3 / UM10204 3.1.6: a transmitter reads the acknowledge while
// SCL is high; only a NACK ends its transfer.
void I2cBus::scl_rise(bool sda) {
    if (!awaiting_ack_) {
        return;
    }
    awaiting_ack_ = false;
    if (sda) {
        let_go();
    } else {
        next_byte_ = true;
    }
}

void I2cBus::hold_scl_low(bool held) {
    if (held == scl_held_) {
        return;
    }
    scl_held_ = held;
    scl_changed_(!held);
}

void I2cBus::power_cycle() {
    busy_ = false;
    selected_ = nullptr;
    awaiting_address_ = false;
    hold_scl_low(false);
    let_go(); // a chip without power drives nothing
}

void I2cBus::record(const BusEvent &e) {
    if (keep_log_) {
        log_.push_back(e);
    }
    logged_(e);
}

} // namespace tolvenor::devices
