// The bench: the real firmware image on a simulated Nucleo-F446RE with eight
// EEPROM sockets on I2C1, a terminal on USART2, the live LED on PA5 and the
// button B1 on PC13. This is the API the system tests, the benchmark and
// tolvenor-sim use. Everything runs in virtual time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvenor/devices/chip_kind.h"
#include "tolvenor/devices/eeprom24.h"
#include "tolvenor/devices/event_queue.h"
#include "tolvenor/devices/i2c_bus.h"
#include "tolvenor/devices/i2c_line_timing.h"
#include "tolvenor/devices/serial_frame.h"
#include "tolvenor/devices/signal.h"
#include "tolvenor/mcu/fault.h"
#include "tolvenor/mcu/machine.h"
#include "tolvenor/mcu/peripheral.h"
#include "tolvenor/mcu/rcc.h"

namespace tolvenor::mcu {

using devices::ChipSockets; // sockets A2..A0 = 0..7, each with the kind of chip it holds

// The histories a bench can keep for inspection: serial frames both ways
// (serial_output(), serial_input(), serial_text()), I2C bus events
// (bus().log(), transfers()) and LED changes (led_history()). The observers
// (on_serial_output() and the like) and the counts of history_stats() see
// everything whether it is kept or not, so a long run can follow the board
// without its memory growing with virtual time.
enum class History : std::uint8_t { None = 0, Serial = 1, I2c = 2, Led = 4, All = 7 };
constexpr History operator|(History a, History b) {
    return static_cast<History>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool includes(History set, History h) {
    return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(h)) != 0;
}

struct BenchOptions {
    std::string image;                           // path of the firmware ELF
    ChipSockets chips = devices::full_sockets(); // a chip put in later (insert_chip) is of its socket's kind
    Nanos write_cycle = 5'000'000;               // EEPROM t_WR
    HseSource osc_in = HseSource::ExternalClock; // what drives OSC_IN (the stock board: the ST-LINK's MCO)
    bool skip_polling = true;                    // jump idle polling loops to the next event
    History history = History::All;              // the histories kept from the start
    std::uint64_t fault_seed = 1;                // power-cut values when a fault names no seed
    std::uint32_t terminal_baud = 115200;        // the terminal's own bit rate, 8N1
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

// What the bench has seen since it was made, and how much of it it holds.
struct HistoryStats {
    std::uint64_t serial_out = 0;  // frames the board sent
    std::uint64_t serial_in = 0;   // frames put on RX
    std::uint64_t bus_events = 0;  // I2C conditions and bytes
    std::uint64_t led_toggles = 0; // changes of the LED's level
    std::uint64_t reports = 0;     // strict reports, kept or only counted
    struct Held {
        std::size_t serial_out = 0, serial_in = 0, bus_events = 0, led_changes = 0, reports = 0;
        std::size_t queued_events = 0; // scheduled in virtual time and not yet run
    } held;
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

    // Power-on reset of the board (the core and every model); virtual time,
    // the chips and what was recorded go on.
    void reset();
    // The processor, for a debugger (tolvenor/mcu/debug_port.h).
    Machine &machine();

    // Time
    Nanos now() const;
    // When the next scheduled event is due (a timer, a frame's end, the end
    // of a write cycle, ...); empty when nothing is scheduled. Before it only
    // the processor's own work, and what the bench is given, changes the board.
    std::optional<Nanos> next_event() const;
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
    // A key whose frame ends at this instant (its start bit went out one
    // frame time ago, or later if the line was busy): after a stop made with
    // run_to(), its receive interrupt is taken before the next instruction.
    void type_now(char key);
    const std::vector<devices::SerialFrame> &serial_output() const;
    std::string serial_text() const;                               // the output bytes as a string
    const std::vector<devices::SerialFrame> &serial_input() const; // frames put on RX
    // The observers: each is told until the Subscription it returns is gone
    // (devices/signal.h), in the order they subscribed.
    devices::Subscription on_serial_output(std::function<void(const devices::SerialFrame &)> cb);
    // As each frame is put on RX.
    devices::Subscription on_serial_input(std::function<void(const devices::SerialFrame &)> cb);

    // Board signals
    // PA5 level, first entry at time 0 (or, when recording began later or the
    // history was cleared, the level at that instant).
    const std::vector<LevelChange> &led_history() const;
    bool led() const;
    devices::Subscription on_led_change(std::function<void(const LevelChange &)> cb);

    // EEPROM sockets
    devices::Eeprom24 *chip(int socket); // null when the socket is empty
    // Of the kind BenchOptions gave the socket, else the bench's own 24C64.
    void insert_chip(int socket);
    void remove_chip(int socket);
    void set_write_cycle(Nanos t_wr);
    const devices::I2cBus &bus() const; // devices::eeprom_transfers() reads its log
    // The line-timing check of I2C1, run on every transfer and on the pins
    // while the firmware drives them as GPIO; each violation is also a
    // NotHonoured report ("I2C bus: t_LOW ... at ... ns").
    const devices::I2cLineTiming &i2c_timing() const;
    // The chip in `socket` is cut off in the middle of a byte it was sending:
    // it holds SDA low until `bits` (1..9) more SCL clocks have gone by. Throws
    // std::invalid_argument when the socket is empty.
    void stick_sda(int socket, int bits);
    devices::Subscription on_bus_event(std::function<void(const devices::BusEvent &)> cb); // as each is logged

    // Histories (see History). record() sets which are kept from now on; one
    // turned off is dropped. clear_history() empties them and keeps recording.
    void record(History which);
    History recording() const;
    void clear_history(History which = History::All);
    HistoryStats history_stats() const;

    // Told whenever a chip goes into a socket after construction
    // (insert_chip or an insert fault), e.g. to back it with a file.
    devices::Subscription on_chip_inserted(std::function<void(int socket, devices::Eeprom24 &chip)> cb);

    // Faults (tolvenor/mcu/fault.h), scheduled from now on. A power cut
    // restarts the board (core, peripherals and RAM; the chips keep their
    // contents but the page being written). Throws std::invalid_argument for
    // a socket outside 0..7 or a fault with neither or both of at and after.
    void add_fault(const Fault &fault);
    const std::vector<FaultNote> &fault_log() const; // faults as they struck, in that order
    // Every fault added, in order: when it struck and what it did, or why it
    // has not by now (an empty socket, a full one, too few transfers, ...).
    std::vector<FaultOutcome> fault_outcomes() const;
    std::size_t power_cuts() const;

    // Processor and memory
    std::uint64_t instructions() const;
    std::optional<std::uint32_t> symbol(std::string_view name) const; // address, Thumb bit cleared
    std::uint32_t read32(std::uint32_t address) const;                // memory or register, without side effects
    std::uint8_t read8(std::uint32_t address) const;
    const ClockTree &clocks() const;
    // Where the processor is stuck, when it spins in a fault handler,
    // Default_Handler or Error_Handler ("HardFault_Handler", ...), else empty.
    std::optional<std::string> stuck_in() const;
    bool interrupts_masked() const; // PRIMASK

    // Every report up to a thousand; past that only the first of each text
    // not held yet (history_stats().reports counts them all).
    const std::vector<StrictReport> &reports() const;
    // Counters of the processor model (slices run, loops skipped, ...).
    const MachineStats &machine_stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tolvenor::mcu
