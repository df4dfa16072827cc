// An EepromPort that drives the bus directly, at 100 kHz bit timing: the
// model with nothing between it and the test.
#pragma once

#include "eeprom_port.h"
#include "tolvenor/devices/i2c_bus.h"

namespace tolvenor::devices::test {

class BusPort final : public EepromPort {
public:
    static constexpr Nanos kBit = 10'000;     // 100 kHz
    static constexpr Nanos kCondition = kBit; // a START, repeated START or STOP
    static constexpr Nanos kByte = 9 * kBit;  // eight bits and the acknowledge

    explicit BusPort(const PortSetup &setup);

    bool write(std::uint16_t address, std::span<const std::uint8_t> bytes) override;
    std::optional<std::vector<std::uint8_t>> read(std::uint16_t address, std::size_t count) override;
    bool probe() override;
    void advance(Nanos delta) override { clock_.advance_by(delta); }

    EventQueue &clock() { return clock_; }
    I2cBus &bus() { return bus_; }
    Eeprom24 &chip() { return chip_; }

private:
    // Each step lets its bus time pass first, so the chip sees the time at
    // which the condition or byte is complete.
    void start();
    void stop();
    bool address(bool read);
    bool send(std::uint8_t byte);
    std::uint8_t receive(bool ack);
    bool send_memory_address(std::uint16_t memory);

    EventQueue clock_;
    I2cBus bus_;
    Eeprom24 chip_;
};

PortBackend bus_backend();

} // namespace tolvenor::devices::test
