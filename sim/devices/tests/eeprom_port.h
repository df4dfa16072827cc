// The EEPROM API suite reaches a chip through an EepromPort, so the same test
// bodies run against every way the bench can talk to one: the model on the
// bus directly, the host double of the driver library, the simulated I2C
// peripheral. A backend supplies a factory; the suite builds a fresh port
// (a fresh chip) for every test.
//
//   INSTANTIATE_TEST_SUITE_P(MyBackend, EepromApi,
//       ::testing::Values(tolvenor::devices::test::PortBackend{"MyBackend", make_my_port}),
//       tolvenor::devices::test::backend_name);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tolvenor/devices/eeprom24.h"
#include "tolvenor/devices/event_queue.h"

namespace tolvenor::devices::test {

class EepromPort {
public:
    virtual ~EepromPort() = default;
    // One write transfer: the two memory address bytes, `bytes`, STOP.
    // True when the chip acknowledged everything.
    virtual bool write(std::uint16_t address, std::span<const std::uint8_t> bytes) = 0;
    // A random read at `address` continued as a sequential read of `count`
    // bytes; nothing when the chip refused.
    virtual std::optional<std::vector<std::uint8_t>> read(std::uint16_t address, std::size_t count) = 0;
    // START, the write address, STOP: true when the chip acknowledged.
    virtual bool probe() = 0;
    // Lets virtual time pass with the bus idle.
    virtual void advance(Nanos delta) = 0;
};

struct PortSetup {
    std::uint8_t pins = 2;                            // A2..A0 of the chip under test
    Nanos write_cycle = Eeprom24::kDefaultWriteCycle; // its t_WR
    bool present = true;                              // false: no chip in the socket
};

struct PortBackend {
    std::string name;
    std::function<std::unique_ptr<EepromPort>(const PortSetup &)> make;
};

inline void PrintTo(const PortBackend &backend, std::ostream *os) { *os << backend.name; }

inline std::string backend_name(const ::testing::TestParamInfo<PortBackend> &info) { return info.param.name; }

class EepromApi : public ::testing::TestWithParam<PortBackend> {
protected:
    std::unique_ptr<EepromPort> make(const PortSetup &setup = {}) const { return GetParam().make(setup); }
};

} // namespace tolvenor::devices::test
