/*
 * Builds whole EEPROM transfers from single bus steps, each of which moves the clock on by its own
 * duration and hands the bus its begin and end times. Once begun, write, read and probe reach a
 * STOP on each return path, refused or not, so the next transfer starts from a closed one.
 */
#include "bus_port.h"

namespace tolvenor::devices::test {

BusPort::BusPort(const PortSetup &setup) : chip_(clock_, setup.pins, setup.write_cycle) {
    // An absent chip still exists as an object, so address() can form its address byte, but it is
    // not on the bus to answer.
    if (setup.present) {
        bus_.attach(chip_);
    }
}

void BusPort::start() {
    const Nanos begin = clock_.now();
    clock_.advance_by(kCondition);
    bus_.start(begin, clock_.now());
}

void BusPort::stop() {
    const Nanos begin = clock_.now();
    clock_.advance_by(kCondition);
    bus_.stop(begin, clock_.now());
}

bool BusPort::address(bool read) {
    const Nanos begin = clock_.now();
    clock_.advance_by(kByte);
    const auto byte = static_cast<std::uint8_t>((chip_.address() << 1) | (read ? 1 : 0));
    return bus_.address(byte, begin, clock_.now());
}

bool BusPort::send(std::uint8_t byte) {
    const Nanos begin = clock_.now();
    clock_.advance_by(kByte);
    return bus_.write(byte, begin, clock_.now());
}

std::uint8_t BusPort::receive(bool ack) {
    const Nanos begin = clock_.now();
    clock_.advance_by(kByte);
    return bus_.read(ack, begin, clock_.now());
}

// High byte first, so 0x1FFE goes out as 1F, FE; the first refused byte ends the sequence.
bool BusPort::send_memory_address(std::uint16_t memory) {
    return address(false) && send(static_cast<std::uint8_t>(memory >> 8)) &&
           send(static_cast<std::uint8_t>(memory & 0xFF));
}

bool BusPort::write(std::uint16_t address, std::span<const std::uint8_t> bytes) {
    start();
    bool ok = send_memory_address(address);
    for (std::size_t i = 0; ok && i < bytes.size(); ++i) {
        ok = send(bytes[i]);
    }
    stop();
    return ok;
}

std::optional<std::vector<std::uint8_t>> BusPort::read(std::uint16_t address, std::size_t count) {
    start();
    if (!send_memory_address(address)) {
        stop();
        return std::nullopt;
    }
    // A second START with no STOP between keeps the memory address just sent and turns the
    // transfer round to reading.
    start();
    if (!this->address(true)) {
        stop();
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) {
        // Acknowledges each byte but the last: for a count of 3 the master sends ACK, ACK, NACK.
        bytes.push_back(receive(i + 1 < count));
    }
    stop();
    return bytes;
}

bool BusPort::probe() {
    start();
    const bool ack = address(false);
    stop();
    return ack;
}

PortBackend bus_backend() {
    return {"ModelOnBus", [](const PortSetup &setup) { return std::make_unique<BusPort>(setup); }};
}

} // namespace tolvenor::devices::test
