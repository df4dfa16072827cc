/*
 * Draws one fixed scene of I2C and serial traffic into a VCD trace and has sigrok-cli decode it,
 * so the check on the waveforms comes from a decoder outside this code. The fixture writes the
 * scene to a temporary file before each decoder test, and each test compares the decoded text with
 * the bytes the scene sent. These tests are skipped when sigrok-cli is absent. A last test needs
 * no external tool: it traces into a string and checks the initial levels and the order of the
 * timestamps.
 */
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tolvenor/testing/command_output.h"
#include "vcd_trace.h"

namespace tolvenor::cli {
namespace {

using devices::BusEvent;
using devices::BusEventKind;

// Appends bus events back to back from `t`, each taking the given time.
struct BusScript {
    VcdTrace &trace;
    Nanos t;
    void operator()(BusEventKind kind, std::uint8_t byte, bool ack, Nanos duration) {
        trace.bus_event(BusEvent{kind, byte, ack, t, t + duration});
        t += duration;
    }
    void gap(Nanos d) { t += d; }
};

constexpr Nanos kByte = 90'000; // nine bit periods at 100 kHz
constexpr Nanos kCond = 5'000;
constexpr Nanos kUartBit = 8'681; // 115200 baud

// A byte write (bank 2, address 100, 'A'), a probe refused during the write
// cycle (right after the STOP), and a random read of the same byte with a repeated START; then a
// few characters each way on the serial lines.
void write_scene(VcdTrace &trace) {
    // The bus part runs from 1,000,000 to 1,980,000 ns: 370,000 for the write, 100,000 for the
    // probe, 40,000 idle and 470,000 for the read. It is over well before the serial part begins
    // at 3,000,000.
    BusScript bus{trace, 1'000'000};
    bus(BusEventKind::Start, 0, false, kCond);
    // 0xA4 is the 7-bit address 0x52 shifted left with the R/W bit 0; the read below uses 0xA5,
    // the same address with that bit set. The decoders print the 7-bit form, 52.
    bus(BusEventKind::Address, 0xA4, true, kByte);
    bus(BusEventKind::Write, 0x00, true, kByte);
    bus(BusEventKind::Write, 0x64, true, kByte);
    bus(BusEventKind::Write, 0x41, true, kByte);
    bus(BusEventKind::Stop, 0, false, kCond);
    // No gap: the probe's START is logged at the instant the STOP ended.
    bus(BusEventKind::Start, 0, false, kCond);
    bus(BusEventKind::Address, 0xA4, false, kByte);
    bus(BusEventKind::Stop, 0, false, kCond);
    bus.gap(40'000);
    bus(BusEventKind::Start, 0, false, kCond);
    bus(BusEventKind::Address, 0xA4, true, kByte);
    bus(BusEventKind::Write, 0x00, true, kByte);
    bus(BusEventKind::Write, 0x64, true, kByte);
    bus(BusEventKind::RepeatedStart, 0, false, 2 * kCond);
    bus(BusEventKind::Address, 0xA5, true, kByte);
    // The master answers its last byte with NACK to end the read, so ack is false here although
    // nothing failed.
    bus(BusEventKind::Read, 0x41, false, kByte);
    bus(BusEventKind::Stop, 0, false, kCond);

    Nanos t = 3'000'000;
    for (const char c : std::string("Menu\xC3\xA1")) {
        // The cast keeps the two bytes above 0x7F as 0xC3 and 0xA1 even where char is signed. A
        // frame lasts ten bits: start, eight data, stop.
        trace.tx_frame(SerialFrame{static_cast<std::uint8_t>(c), t, t + 10 * kUartBit});
        t += 10 * kUartBit + 3'000;
    }
    // Reception starts only after the last transmitted frame has ended, which fixes the order of
    // the decoder's output across the two lines.
    trace.rx_frame(SerialFrame{'5', t, t + 10 * kUartBit});
    // Starts at the very instant the previous frame ends, with no idle time between stop bit and
    // start bit.
    trace.rx_frame(SerialFrame{'\r', t + 10 * kUartBit, t + 20 * kUartBit});
    trace.led(4'000'000, true);
    trace.finish(5'000'000);
}

std::string run(const std::string &command) { return tolvenor::testing::command_output(command); }

class VcdDecode : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(SIGROK_CLI).empty() || !std::filesystem::exists(SIGROK_CLI)) {
            GTEST_SKIP() << "sigrok-cli not installed";
        }
        // The process id keeps test processes running at the same time from sharing a file.
        path_ = std::filesystem::temp_directory_path() / ("tolvenor-vcd-" + std::to_string(::getpid()) + ".vcd");
        std::ofstream out(path_);
        // Both locals end with SetUp, the trace before the stream, so the file is closed by the
        // time a test decodes it.
        VcdTrace trace(out, false);
        write_scene(trace);
    }
    // Also runs after a skip, when path_ is still empty; remove() then just returns false.
    void TearDown() override { std::filesystem::remove(path_); }
    std::string decode(const std::string &args) {
        return run(std::string(SIGROK_CLI) + " -i " + path_.string() + " " + args + " 2>&1");
    }
    std::filesystem::path path_;
};

TEST_F(VcdDecode, I2cDecoderFindsEveryConditionByteAndAcknowledge) {
    EXPECT_EQ(decode("-P i2c -A i2c=start:repeat-start:stop:ack:nack:address-write:address-read:data-write:data-read"),
              "i2c-1: Start\ni2c-1: Write\ni2c-1: Address write: 52\ni2c-1: ACK\ni2c-1: Data write: 00\n"
              "i2c-1: ACK\ni2c-1: Data write: 64\ni2c-1: ACK\ni2c-1: Data write: 41\ni2c-1: ACK\ni2c-1: Stop\n"
              "i2c-1: Start\ni2c-1: Write\ni2c-1: Address write: 52\ni2c-1: NACK\ni2c-1: Stop\n"
              "i2c-1: Start\ni2c-1: Write\ni2c-1: Address write: 52\ni2c-1: ACK\ni2c-1: Data write: 00\n"
              "i2c-1: ACK\ni2c-1: Data write: 64\ni2c-1: ACK\ni2c-1: Start repeat\ni2c-1: Read\n"
              "i2c-1: Address read: 52\ni2c-1: ACK\n"
              "i2c-1: Data read: 41\ni2c-1: NACK\ni2c-1: Stop\n");
}

TEST_F(VcdDecode, EepromDecoderReadsTheByteWrite) {
    const std::string out = decode("-P i2c,eeprom24xx:chip=microchip_24lc64 -A eeprom24xx");
    EXPECT_NE(out.find("Data byte 0064: 41"), std::string::npos) << out;
}

TEST_F(VcdDecode, UartDecoderReadsBothLines) {
    EXPECT_EQ(decode("-P uart:baudrate=115200:tx=tx:rx=rx -A uart=tx-data:rx-data"),
              "uart-1: 4D\nuart-1: 65\nuart-1: 6E\nuart-1: 75\nuart-1: C3\nuart-1: A1\nuart-1: 35\nuart-1: 0D\n");
}

TEST(VcdTrace, EveryLineHasAValueAtZeroAndTimeNeverGoesBack) {
    std::ostringstream out;
    VcdTrace trace(out, true);
    trace.led(2'000'000, false);
    trace.flush_until(3'000'000);
    // A frame reported after later edges were written is drawn late, not backwards.
    trace.tx_frame(SerialFrame{0x00, 1'000'000, 1'086'810});
    trace.finish(4'000'000);
    const std::string vcd = out.str();
    EXPECT_NE(vcd.find("$timescale 1 us $end"), std::string::npos);
    EXPECT_NE(vcd.find("#0\n1!\n1\"\n1#\n1$\n1%\n"), std::string::npos) << vcd;
    EXPECT_GT(trace.late_edges(), 0u);
    std::istringstream lines(vcd);
    std::string line;
    long last = -1;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] != '#') {
            continue;
        }
        const long t = std::stol(line.substr(1));
        // Strictly greater, so a timestamp written twice fails too; starting from -1 lets #0 pass.
        EXPECT_GT(t, last) << vcd;
        last = t;
    }
    // 4,000,000 ns in units of 1 us.
    EXPECT_EQ(last, 4000);
}

} // namespace
} // namespace tolvenor::cli
