// A bus with two chips (A2..A0 = 2, of any kind, and 3) driven by short scripts, for tests
// that need bus sequences no well-behaved master sends:
//   "S" START (repeated when busy), "P" STOP, "@A4" address byte,
//   "41" data byte written, "r+" / "r-" byte read and answered ACK / NACK.
// Each step takes its 100 kHz bus time on the rig's clock.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tolvenor/devices/eeprom24.h"
#include "tolvenor/devices/i2c_bus.h"

namespace tolvenor::devices::test {

struct ScriptRig {
    static constexpr Nanos kCondition = 10_us;
    static constexpr Nanos kByte = 90_us;

    EventQueue clock;
    I2cBus bus;
    Eeprom24 chip;
    Eeprom24 other{clock, 3};

    // `kind` is the chip at A2..A0 = 2's; the other is the bench's own, on
    // the bus unless the chip's block bits take its address too.
    explicit ScriptRig(const ChipKind &kind = kBenchChip) : chip(clock, 2, Eeprom24::kDefaultWriteCycle, kind) {
        bus.attach(chip);
        if (kind.block_bits() == 0) {
            bus.attach(other);
        }
    }

    // Runs the script; returns, per byte step, the acknowledge (1/0) of an
    // address or write, or the byte read.
    std::vector<int> run(std::string_view script) {
        std::vector<int> results;
        std::istringstream tokens{std::string(script)};
        std::string t;
        while (tokens >> t) {
            const Nanos begin = clock.now();
            if (t == "S" || t == "P") {
                clock.advance_by(kCondition);
                if (t == "S") {
                    bus.start(begin, clock.now());
                } else {
                    bus.stop(begin, clock.now());
                }
                continue;
            }
            clock.advance_by(kByte);
            if (t == "r+" || t == "r-") {
                results.push_back(bus.read(t == "r+", begin, clock.now()));
            } else if (t[0] == '@') {
                results.push_back(bus.address(hex(t.substr(1)), begin, clock.now()));
            } else {
                results.push_back(bus.write(hex(t), begin, clock.now()));
            }
        }
        return results;
    }

private:
    static std::uint8_t hex(const std::string &text) {
        char *end = nullptr;
        const unsigned long v = std::strtoul(text.c_str(), &end, 16);
        EXPECT_TRUE(*end == '\0' && v <= 0xFF) << "bad script token " << text;
        return static_cast<std::uint8_t>(v);
    }
};

} // namespace tolvenor::devices::test
