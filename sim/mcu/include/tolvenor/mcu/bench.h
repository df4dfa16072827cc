// The bench: the real firmware image on a simulated Nucleo-F446RE with eight
// EEPROM sockets on I2C1, a terminal on USART2, the live LED on PA5 and the
// button B1 on PC13. This is the API the system tests, the benchmark and
// tolvenor-sim use. Everything runs in virtual time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvenor/devices/eeprom24.h"
#include "tolvenor/devices/event_queue.h"
#include "tolvenor/devices/i2c_bus.h"
#include "tolvenor/devices/serial_frame.h"
#include "tolvenor/mcu/machine.h"
#include "tolvenor/mcu/peripheral.h"

namespace tolvenor::mcu {

using ChipSockets = std::array<bool, devices::kChipSockets>; // sockets A2..A0 = 0..7

struct BenchOptions {
    std::string image;                       // path of the firmware ELF
    ChipSockets chips = [] {
        ChipSockets all;
        all.fill(true);
        return all;
    }();
    Nanos write_cycle = 5'000'000;           // EEPROM t_WR
    bool hse_starts = true;                  // false: the external clock never becomes ready
    bool skip_polling = true;                // jump idle polling loops to the next event
    std::uint32_t terminal_baud = 115200;    // the terminal's own bit rate, 8N1
};

struct LevelChange {
    Nanos time;
    bool level;
};

struct StrictReport {
    ReportKind kind;
    Nanos time;
    std::string text;
};

class Bench {
public:
    // Loads the image and resets the processor. Throws std::runtime_error with
    // a one-line reason when the image is missing, unreadable or not an
    // ARM executable.
    explicit Bench(BenchOptions options);
    ~Bench();
    Bench(const Bench &) = delete;
    Bench &operator=(const Bench &) = delete;

    // Time
    Nanos now() const;
    void run_for(Nanos duration);
    void run_until(Nanos time);
    // Runs until nothing has happened on the serial line or the I2C bus for
    // `quiet`, or until `limit` has passed; true when quiet was reached.
    bool run_until_quiet(Nanos quiet, Nanos limit);
    // Runs until the processor is about to execute `address` (a function's
    // entry, say), or until `limit` has passed; true when it got there.
    bool run_to(std::uint32_t address, Nanos limit);

    // Serial terminal on USART2, at its own bit rate (BenchOptions). While
    // USART2's rate is within its receiver's tolerance of it, bytes cross
    // whole; beyond, each end samples the other's bits at its own rate.
    // A character is put on the board's RX line at the given virtual instant
    // (its start bit); characters whose frames would overlap are queued.
    void type_at(Nanos when, std::string_view text);
    void type(std::string_view text) { type_at(now(), text); }
    const std::vector<devices::SerialFrame> &serial_output() const;
    std::string serial_text() const; // the output bytes as a string
    const std::vector<devices::SerialFrame> &serial_input() const; // frames put on RX
    void on_serial_output(std::function<void(const devices::SerialFrame &)> cb);

    // Board signals
    const std::vector<LevelChange> &led_history() const; // PA5 level, first entry at time 0
    bool led() const;
    void press_button(bool pressed); // B1 on PC13, pressed drives it low

    // EEPROM sockets
    devices::Eeprom24 *chip(int socket); // null when the socket is empty
    void insert_chip(int socket);
    void remove_chip(int socket);
    void set_write_cycle(Nanos t_wr);
    const devices::I2cBus &bus() const; // devices::eeprom_transfers() reads its log
    // The chip in `socket` is cut off in the middle of a byte it was sending:
    // it holds SDA low until `bits` (1..9) more SCL clocks have gone by. Throws
    // std::invalid_argument when the socket is empty.
    void stick_sda(int socket, int bits);

    // Processor and memory
    std::uint64_t instructions() const;
    std::optional<std::uint32_t> symbol(std::string_view name) const; // address, Thumb bit cleared
    std::uint32_t read32(std::uint32_t address) const;  // memory or register, without side effects
    std::uint8_t read8(std::uint32_t address) const;
    const ClockTree &clocks() const;
    // Where the processor is stuck, when it spins in a fault handler,
    // Default_Handler or Error_Handler ("HardFault_Handler", ...), else empty.
    std::optional<std::string> stuck_in() const;
    bool interrupts_masked() const; // PRIMASK

    const std::vector<StrictReport> &reports() const;
    // Counters of the processor model (slices run, loops skipped, ...).
    const MachineStats &machine_stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tolvenor::mcu
