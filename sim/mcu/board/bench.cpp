/*
 * Runs a firmware image on the simulated board and lets a caller type on the serial line, follow
 * the LED, serial and I2C traffic, swap EEPROM chips and inject faults. Bench passes its calls to
 * Impl, whose constructor subscribes to the board's signals; the callbacks count what they see,
 * update the histories and signal outside subscribers. The run functions move simulated time
 * forward. A power cut only ends the current run and sets a flag, after which the run loops reload
 * the image and carry on to the same deadline.
 */
#include "tolvenor/mcu/bench.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <unicorn/unicorn.h>

#include "board/board.h"
#include "board/bus_line_check.h"
#include "board/report_log.h"
#include "board/terminal_line.h"
#include "fault/fault_plan.h"
#include "tolvenor/devices/serial_terminal.h"
#include "tolvenor/mcu/elf_image.h"

namespace tolvenor::mcu {

namespace {
// Spinning in one of these means the firmware has given up.
constexpr const char *kStuckSymbols[] = {"NMI_Handler",      "HardFault_Handler",  "MemManage_Handler",
                                         "BusFault_Handler", "UsageFault_Handler", "Default_Handler",
                                         "Error_Handler"};

// Empties `v` and gives its memory back.
template <typename T>
void drop(std::vector<T> &v) {
    // clear() would keep the capacity. The empty temporary takes over the buffer and frees it at
    // the end of the statement.
    std::vector<T>().swap(v);
}
} // namespace

// Members are built in the order declared, and later ones take references to earlier ones:
// recorder needs events, board needs both, and line needs options, events, board and terminal.
// Keep that order when adding a member. The callbacks capture this, so an Impl must not move;
// Bench holds it by pointer.
struct Bench::Impl final : FaultTarget {
    BenchOptions options;
    ElfImage image;
    EventQueue events;
    ReportLog recorder{events};
    Board board{events, recorder};
    devices::SerialTerminal terminal; // what was typed and received; keeps frames while serial history is on
    devices::Signal<const devices::SerialFrame &> serial_sent, serial_typed;
    devices::Signal<const devices::BusEvent &> bus_logged;
    devices::Signal<const LevelChange &> led_changed;
    TerminalLine line{events,
                      board.usart2,
                      terminal,
                      options.terminal_baud,
                      [this](const devices::SerialFrame &f) {
                          ++seen.serial_out;
                          // Stored before serial_sent fires, so while serial history is on a
                          // subscriber that reads serial_output() already finds this frame there.
                          terminal.received(f);
                          last_activity = std::max(last_activity, f.end);
                          serial_sent(f);
                      },
                      [this](const devices::SerialFrame &f) {
                          // Typed frames are counted but leave last_activity alone, so keys by
                          // themselves do not prolong run_until_quiet().
                          ++seen.serial_in;
                          serial_typed(f);
                      },
                      [this](std::uint16_t word, FrameError error) { typed(word, error); }};
    std::vector<LevelChange> led;
    bool led_level = false;
    History kept = History::All;
    HistoryStats seen; // the counts; `held` is filled in on request
    // Latest end of a board frame or bus event; run_until_quiet() measures its silence from here.
    Nanos last_activity = 0;
    FaultPlan plan{*this, options.fault_seed};
    devices::Signal<int, devices::Eeprom24 &> inserted;
    // Set by power_cut() in the middle of a run and taken by reboot() once that run has returned.
    bool reboot_pending = false;
    std::size_t power_cuts = 0;
    BusLineCheck line_check{[this](const devices::I2cTimingViolation &v, LineDriver cause) {
        recorder.report_at(ReportKind::NotHonoured,
                           "I2C bus: " + v.text + ", by " + std::string(BusLineCheck::describe(cause)), v.time);
    }};
    std::vector<devices::Subscription> wiring; // to the board's models; last, so ended first

    // The subscriptions come first, then the history setting, the chips and finally the reset, so
    // changes caused by the later steps already pass through the callbacks.
    explicit Impl(BenchOptions o) : options(std::move(o)), image(ElfImage::load(options.image)) {
        board.machine.load(image);
        board.machine.set_skip_polling(options.skip_polling);
        std::vector<CodeRange> ranges;
        for (const char *name : kStuckSymbols) {
            if (auto s = image.symbol(name)) {
                // A handler symbol may carry size 0, which would give an empty range. At least 4
                // bytes are covered: address 0x08000200 with size 0 gives an end of 0x08000204.
                ranges.push_back({name, s->address, s->address + std::max<std::uint32_t>(s->size, 4)});
            }
        }
        board.machine.set_stuck_ranges(std::move(ranges));
        board.connect_osc_in(options.osc_in);

        // PA2 is checked anew for each frame, because the firmware can change the pin between
        // frames. A frame that does not get through is neither counted nor stored, and it is not
        // activity.
        wiring.push_back(board.usart2.on_tx_frame([this](const devices::SerialFrame &f) {
            if (board.tx_pin_usable()) {
                line.board_sent(f);
            }
        }));
        GpioPort &port_a = board.port('A');
        // The LED depends on PA5's mode, output type and level, so output, input and configuration
        // changes all lead to update_led(). One register write may arrive by more than one of
        // these ways; the repeats are dropped there.
        wiring.push_back(port_a.on_output_change([this](int pin, bool) {
            if (pin == Board::kLedPin) {
                update_led();
            }
        }));
        wiring.push_back(port_a.on_input_change([this](int pin, bool) {
            if (pin == Board::kLedPin) {
                update_led();
            }
        }));
        wiring.push_back(port_a.on_config_change([this] {
            board.check_led_pin();
            update_led();
        }));
        wiring.push_back(board.bus.on_event([this](const devices::BusEvent &e) {
            ++seen.bus_events;
            last_activity = std::max(last_activity, e.end);
            // Conditions the firmware makes by hand are on the pins already.
            if (!board.bus_pins_gpio()) {
                line_check.bus_event(e);
            }
            plan.bus_event(e);
            bus_logged(e);
        }));
        wiring.push_back(board.port('B').on_input_change([this](int pin, bool level) {
            const auto bus = I2c::i2c1();
            // line_driver() remembers whether a fault held the line at its last change, so it has
            // to be called once for each change of SCL or SDA and for no other pin.
            if (pin != bus.scl_pin && pin != bus.sda_pin) {
                return;
            }
            const bool scl = pin == bus.scl_pin;
            line_check.pin(scl ? devices::I2cLine::Scl : devices::I2cLine::Sda, level, events.now(),
                           board.line_driver(scl, level));
        }));
        keep(options.history);
        for (int s = 0; s < devices::kChipSockets; ++s) {
            if (options.chips[static_cast<std::size_t>(s)].has_value()) {
                insert(s);
            }
        }
        board.reset();
    }

    // Compares with the level last announced and acts only on a difference. The toggle count and
    // the signal go on while LED history is off; only the list depends on `kept`.
    void update_led() {
        const bool lit = board.led_lit();
        if (lit == led_level) {
            return;
        }
        led_level = lit;
        ++seen.led_toggles;
        const LevelChange change{events.now(), lit};
        if (includes(kept, History::Led)) {
            led.push_back(change);
        }
        led_changed(change);
    }
    // Leaves an occupied socket as it is. The kind comes from the options, or is kBenchChip where
    // none was given, so a chip put back after remove() has the same kind but is a new object with
    // the current write cycle.
    void insert(int socket) override {
        auto &slot = board.sockets.at(static_cast<std::size_t>(socket));
        if (slot) {
            return;
        }
        const devices::ChipKind kind = options.chips[static_cast<std::size_t>(socket)].value_or(devices::kBenchChip);
        slot =
            std::make_unique<devices::Eeprom24>(events, static_cast<std::uint8_t>(socket), options.write_cycle, kind);
        board.bus.attach(*slot);
        plan.chip_attached(socket, *slot);
        inserted(socket, *slot);
    }
    void keep(History which) {
        terminal.keep_history(includes(which, History::Serial));
        board.bus.keep_log(includes(which, History::I2c));
        if (!includes(which, History::Led)) {
            // The first entry states the level at the moment recording begins: with the LED lit
            // since 40 ms and recording turned on at 100 ms, the list starts with {100 ms, lit}.
            // If recording was already on, the list is kept. This needs the old value of `kept`,
            // which is therefore overwritten last.
            drop(led);
        } else if (!includes(kept, History::Led) || led.empty()) {
            led = {{events.now(), led_level}};
        }
        kept = which;
    }
    void remove(int socket) override {
        auto &slot = board.sockets.at(static_cast<std::size_t>(socket));
        if (!slot) {
            return;
        }
        // Detach while the chip still exists, as reset() destroys it. Pointers from chip() and
        // references handed to on_chip_inserted() callbacks are dead from then on.
        board.bus.detach(*slot);
        slot.reset();
    }

    // Frames on RX queue behind each other from `when` on.
    Nanos frame_time() const { return board.usart2.frame_time() ? board.usart2.frame_time() : line.frame_time(); }
    // A key on PA3 reaches the receiver only while the pin is routed to it.
    void deliver(std::uint16_t word, FrameError error) {
        if (board.usart2_rx_routed()) {
            board.usart2.receive_frame(word, error);
        }
    }
    // A frame on RX that nobody typed: it takes the line after what is on it.
    devices::SerialFrame untyped_frame(std::uint8_t byte) {
        const devices::SerialFrame f = terminal.put_on_line(byte, events.now(), frame_time());
        // Repeated keys and breaks count as serial input and reach the input subscribers like
        // typed keys, though they did not come from the keyboard.
        ++seen.serial_in;
        serial_typed(f);
        return f;
    }

    // A typed frame reaches the receiver, as the fault plan leaves it.
    // A line error (another bit rate) stands; otherwise the fault plan may give one.
    void typed(std::uint16_t word, FrameError line_error) {
        const auto byte = static_cast<std::uint8_t>(word);
        // The plan is asked for every typed frame, even one that already has a line error, and its
        // copies still apply then. Only the error from the plan gives way.
        const FrameFate fate = plan.frame_typed();
        deliver(word, line_error != FrameError::None ? line_error : fate.error);
        // The same key again, back to back: faster than the console takes them.
        for (int k = 1; k < fate.copies; ++k) {
            const devices::SerialFrame f = untyped_frame(byte);
            events.schedule_at(f.end, [this, byte] { deliver(byte, FrameError::None); });
        }
    }

    // FaultTarget
    devices::EventQueue &clock() override { return events; }
    devices::I2cBus &bus() override { return board.bus; }
    devices::Eeprom24 *chip(int socket) override { return board.sockets.at(static_cast<std::size_t>(socket)).get(); }
    // The image is not reloaded here, because a fault can strike while the machine is executing.
    // end_run() stops the run, and the loop around it calls reboot(). All chips present get the
    // same seed.
    void power_cut(std::uint64_t seed) override {
        for (auto &c : board.sockets) {
            if (c) {
                c->cut_power(seed);
            }
        }
        board.bus.power_cycle();
        ++power_cuts;
        reboot_pending = true;
        board.machine.end_run();
    }
    void receive_break() override {
        // A break holds RX low for at least a frame: the receiver sees a zero
        // byte with no stop bit.
        const devices::SerialFrame f = untyped_frame(0x00);
        events.schedule_at(f.end, [this] { deliver(0x00, FrameError::Framing); });
    }
    // After a power cut: the board comes back as at power-on, RAM included.
    bool reboot() {
        if (!reboot_pending) {
            return false;
        }
        reboot_pending = false;
        // Loading restores the image that the reset then starts from, the same order as in the
        // constructor. Bench::reset() skips the load.
        board.machine.load(image);
        board.reset();
        return true;
    }
};

Bench::Bench(BenchOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Bench::~Bench() = default;

void Bench::reset() { impl_->board.reset(); }
Machine &Bench::machine() { return impl_->board.machine; }

Nanos Bench::now() const { return impl_->events.now(); }
std::optional<Nanos> Bench::next_event() const { return impl_->events.next_deadline(); }
void Bench::run_for(Nanos duration) { run_until(now() + duration); }
void Bench::run_until(Nanos time) {
    // A run cut short by a power cut is followed by another towards the same `time`, so callers do
    // not notice the break in execution.
    do {
        impl_->board.machine.run_until(time);
    } while (impl_->reboot());
}
bool Bench::run_to(std::uint32_t address, Nanos limit) {
    // The deadline is fixed once, so reboots do not extend it: starting at 5 ms with a limit of 10
    // ms, a cut at 8 ms still leaves the end at 15 ms. The result is that of the last run.
    const Nanos end = now() + limit;
    for (;;) {
        const bool reached = impl_->board.machine.run_to(address, end);
        if (!impl_->reboot()) {
            return reached;
        }
    }
}

bool Bench::run_until_quiet(Nanos quiet, Nanos limit) {
    const Nanos end = now() + limit;
    // Silence before the call does not count. With quiet 5 ms from 10 ms, the first target is 15
    // ms; a frame ending at 12 ms moves it to 17 ms, where the result is true. With a limit of 6
    // ms the end is 16 ms and the result false.
    impl_->last_activity = std::max(impl_->last_activity, now());
    for (;;) {
        const Nanos target = std::min(end, impl_->last_activity + quiet);
        run_until(target);
        if (now() >= impl_->last_activity + quiet) {
            return true;
        }
        if (now() >= end) {
            return false;
        }
    }
}

void Bench::type_at(Nanos when, std::string_view text) {
    // Keys cannot be typed in the past; an earlier time becomes the present.
    impl_->terminal.type_at(std::max(when, now()), text);
    impl_->line.send_keys();
}

void Bench::type_now(char key) {
    const Nanos frame = impl_->frame_time();
    // The start is set one frame back, so on an idle line the frame ends now: at 5 ms with a 1 ms
    // frame it starts at 4 ms. Early in the run it is held at 0 instead of going negative.
    impl_->terminal.type_at(now() > frame ? now() - frame : 0, std::string_view(&key, 1));
    impl_->line.send_keys();
}

const std::vector<devices::SerialFrame> &Bench::serial_output() const { return impl_->terminal.output(); }
std::string Bench::serial_text() const { return impl_->terminal.output_text(); }
const std::vector<devices::SerialFrame> &Bench::serial_input() const { return impl_->terminal.input(); }
devices::Subscription Bench::on_serial_output(std::function<void(const devices::SerialFrame &)> cb) {
    return impl_->serial_sent.subscribe(std::move(cb));
}
devices::Subscription Bench::on_serial_input(std::function<void(const devices::SerialFrame &)> cb) {
    return impl_->serial_typed.subscribe(std::move(cb));
}

const std::vector<LevelChange> &Bench::led_history() const { return impl_->led; }
bool Bench::led() const { return impl_->led_level; }
devices::Subscription Bench::on_led_change(std::function<void(const LevelChange &)> cb) {
    return impl_->led_changed.subscribe(std::move(cb));
}

devices::Eeprom24 *Bench::chip(int socket) { return impl_->board.sockets.at(static_cast<std::size_t>(socket)).get(); }
void Bench::insert_chip(int socket) { impl_->insert(socket); }
void Bench::remove_chip(int socket) { impl_->remove(socket); }
void Bench::set_write_cycle(Nanos t_wr) {
    // Kept in the options for chips inserted later; the loop covers those already in their
    // sockets.
    impl_->options.write_cycle = t_wr;
    for (auto &c : impl_->board.sockets) {
        if (c) {
            c->set_write_cycle(t_wr);
        }
    }
}
const devices::I2cBus &Bench::bus() const { return impl_->board.bus; }
const devices::I2cLineTiming &Bench::i2c_timing() const { return impl_->line_check.timing(); }

void Bench::stick_sda(int socket, int bits) {
    // The socket only has to hold a chip; the hold itself acts on the shared bus. A number outside
    // the sockets, such as -1, makes at() throw std::out_of_range before this test decides.
    if (chip(socket) == nullptr) {
        throw std::invalid_argument("stick_sda: socket " + std::to_string(socket) + " is empty");
    }
    impl_->board.bus.hold_sda_low(bits);
}

devices::Subscription Bench::on_chip_inserted(std::function<void(int, devices::Eeprom24 &)> cb) {
    return impl_->inserted.subscribe(std::move(cb));
}
void Bench::add_fault(const Fault &fault) { impl_->plan.add(fault); }
const std::vector<FaultNote> &Bench::fault_log() const { return impl_->plan.log(); }
std::vector<FaultOutcome> Bench::fault_outcomes() const { return impl_->plan.outcomes(); }
std::size_t Bench::power_cuts() const { return impl_->power_cuts; }

devices::Subscription Bench::on_bus_event(std::function<void(const devices::BusEvent &)> cb) {
    return impl_->bus_logged.subscribe(std::move(cb));
}

void Bench::record(History which) { impl_->keep(which); }
History Bench::recording() const { return impl_->kept; }
void Bench::clear_history(History which) {
    auto &m = *impl_;
    if (includes(which, History::Serial)) {
        m.terminal.clear_history();
    }
    if (includes(which, History::I2c)) {
        m.board.bus.clear_log();
    }
    // A cleared LED list starts again from the present level, but only while LED history is on;
    // otherwise it stays empty. The counts in `seen` are not touched.
    if (includes(which, History::Led) && includes(m.kept, History::Led)) {
        m.led = {{now(), m.led_level}};
    }
}

HistoryStats Bench::history_stats() const {
    const auto &m = *impl_;
    HistoryStats s = m.seen;
    s.reports = m.recorder.total();
    // The values are matched to the fields of `held` by position, so their order must follow the
    // struct.
    s.held = {m.terminal.output().size(), m.terminal.input().size(), m.board.bus.log().size(), m.led.size(),
              m.recorder.kept().size(),   m.events.pending()};
    return s;
}

std::uint64_t Bench::instructions() const { return impl_->board.machine.instructions(); }
std::optional<std::uint32_t> Bench::symbol(std::string_view name) const {
    if (auto s = impl_->image.symbol(name)) {
        return s->address;
    }
    return std::nullopt;
}
std::uint32_t Bench::read32(std::uint32_t address) const {
    std::uint32_t v = 0;
    impl_->board.machine.peek(address, 4, v);
    return v;
}
std::uint8_t Bench::read8(std::uint32_t address) const {
    std::uint32_t v = 0;
    impl_->board.machine.peek(address, 1, v);
    return static_cast<std::uint8_t>(v);
}
const ClockTree &Bench::clocks() const { return impl_->board.rcc; }
std::optional<std::string> Bench::stuck_in() const { return impl_->board.machine.stuck_in(); }
bool Bench::interrupts_masked() const { return impl_->board.machine.primask(); }
const std::vector<StrictReport> &Bench::reports() const { return impl_->recorder.kept(); }
const MachineStats &Bench::machine_stats() const { return impl_->board.machine.stats(); }

} // namespace tolvenor::mcu
