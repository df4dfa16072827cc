/*
 * Joins the emulated board, the serial terminal and the EEPROM chips into one bench that tests and
 * tools drive in virtual time. All parts share one event queue, whose clock is the bench's time.
 * Frames the board sends go through the terminal line to the terminal and the listeners; typed
 * text goes the other way. Serial frames and bus events both move last_activity, from which
 * run_until_quiet() tells when the firmware has settled. The public methods mostly forward to
 * Impl, which owns everything.
 */
#include "tolvenor/mcu/bench.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <stdexcept>

#include "board.h"
#include "terminal_line.h"
#include "tolvenor/devices/serial_terminal.h"
#include "tolvenor/mcu/elf_image.h"

namespace tolvenor::mcu {

namespace {
// Spinning in one of these means the firmware has given up.
constexpr const char *kStuckSymbols[] = {"NMI_Handler",      "HardFault_Handler", "MemManage_Handler", "BusFault_Handler",
                                         "UsageFault_Handler", "Default_Handler",   "Error_Handler"};

// Stamps each report with the virtual time at which it arrives. The queue is held by reference and
// must outlive the recorder.
class Recorder final : public Reporter {
public:
    explicit Recorder(const EventQueue &events) : events_(events) {}
    void report(ReportKind kind, std::string text) override { reports.push_back({kind, events_.now(), std::move(text)}); }
    std::vector<StrictReport> reports;

private:
    const EventQueue &events_;
};
} // namespace

// The order of the members matters, since they are built from top to bottom and destroyed in
// reverse: the image is loaded from options, and the recorder, the board and the line hold on to
// members declared above them.
struct Bench::Impl {
    BenchOptions options;
    ElfImage image;
    EventQueue events;
    Recorder recorder{events};
    Board board{events, recorder};
    devices::SerialTerminal terminal;
    std::vector<std::function<void(const devices::SerialFrame &)>> serial_listeners;
    // The terminal stores the frame before the listeners run, so a listener already finds it in
    // the output. The maximum keeps last_activity from going back when serial and bus events end
    // out of order.
    TerminalLine line{events, board.usart2, terminal, options.terminal_baud, [this](const devices::SerialFrame &f) {
                          terminal.received(f);
                          last_activity = std::max(last_activity, f.end);
                          for (auto &cb : serial_listeners) cb(f);
                      }};
    std::vector<LevelChange> led;
    Nanos last_activity = 0;

    explicit Impl(BenchOptions o) : options(std::move(o)), image(ElfImage::load(options.image)) {
        board.machine.load(image);
        board.machine.set_skip_polling(options.skip_polling);
        std::vector<CodeRange> ranges;
        // Symbols the image lacks are skipped. A handler without a recorded size would give an
        // empty range, so each range spans at least 4 bytes: size 0 at 0x08000100 ends at
        // 0x08000104.
        for (const char *name : kStuckSymbols)
            if (auto s = image.symbol(name)) ranges.push_back({name, s->address, s->address + std::max<std::uint32_t>(s->size, 4)});
        board.machine.set_stuck_ranges(std::move(ranges));
        board.rcc.set_hse_present(options.hse_starts);

        board.usart2.on_tx_frame(
            [this](std::uint8_t byte, Nanos start, Nanos end) { line.board_sent({byte, start, end}); });
        // The history is never empty: the callback below and led() both read its last entry. Only
        // real changes are added after this one.
        led.push_back({0, false});
        board.port('A').on_output_change([this](int pin, bool level) {
            if (pin == Board::kLedPin && led.back().level != level) led.push_back({events.now(), level});
        });
        board.bus.on_event([this](const devices::BusEvent &e) { last_activity = std::max(last_activity, e.end); });
        for (int s = 0; s < devices::kChipSockets; ++s)
            if (options.chips[static_cast<std::size_t>(s)]) insert(s);
        // Reset comes last, when the image is loaded, the callbacks are connected and the chips
        // are attached.
        board.reset();
    }

    // Leaves a chip that is already in the socket untouched. A socket number out of range throws
    // std::out_of_range from at().
    void insert(int socket) {
        auto &slot = board.sockets.at(static_cast<std::size_t>(socket));
        if (slot) return;
        slot = std::make_unique<devices::Eeprom24>(events, static_cast<std::uint8_t>(socket), options.write_cycle);
        board.bus.attach(*slot);
    }
    void remove(int socket) {
        auto &slot = board.sockets.at(static_cast<std::size_t>(socket));
        if (!slot) return;
        // The chip leaves the bus before it is destroyed, so the bus never refers to a dead
        // object. Pointers obtained from chip() end here too.
        board.bus.detach(*slot);
        slot.reset();
    }
};

Bench::Bench(BenchOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Bench::~Bench() = default;

Nanos Bench::now() const { return impl_->events.now(); }
void Bench::run_for(Nanos duration) { run_until(now() + duration); }
void Bench::run_until(Nanos time) { impl_->board.machine.run_until(time); }
// The limit is a duration from now, while run_until() takes an absolute time.
bool Bench::run_to(std::uint32_t address, Nanos limit) { return impl_->board.machine.run_to(address, now() + limit); }

// Each pass runs to the earliest instant at which the quiet could be complete; activity on the way
// moves that instant and the loop goes on. From 100 ms with quiet 30 ms the first target is 130
// ms; a frame ending at 120 ms moves it to 150 ms. If quiet and limit are reached together, the
// result is true.
bool Bench::run_until_quiet(Nanos quiet, Nanos limit) {
    const Nanos end = now() + limit;
    // Silence before the call does not count: the quiet period starts now at the earliest.
    impl_->last_activity = std::max(impl_->last_activity, now());
    for (;;) {
        const Nanos target = std::min(end, impl_->last_activity + quiet);
        run_until(target);
        if (now() >= impl_->last_activity + quiet) return true;
        if (now() >= end) return false;
    }
}

void Bench::type_at(Nanos when, std::string_view text) {
    // A time already past becomes now, as the queue cannot go back.
    impl_->terminal.type_at(std::max(when, now()), text);
    impl_->line.send_keys();
}

const std::vector<devices::SerialFrame> &Bench::serial_output() const { return impl_->terminal.output(); }
std::string Bench::serial_text() const { return impl_->terminal.output_text(); }
const std::vector<devices::SerialFrame> &Bench::serial_input() const { return impl_->terminal.input(); }
void Bench::on_serial_output(std::function<void(const devices::SerialFrame &)> cb) {
    impl_->serial_listeners.push_back(std::move(cb));
}

const std::vector<LevelChange> &Bench::led_history() const { return impl_->led; }
bool Bench::led() const { return impl_->led.back().level; }
// The button is active low: pressing it drives the pin to 0.
void Bench::press_button(bool pressed) { impl_->board.port('C').drive_input(Board::kButtonPin, !pressed); }

// Null for an empty socket.
devices::Eeprom24 *Bench::chip(int socket) { return impl_->board.sockets.at(static_cast<std::size_t>(socket)).get(); }
void Bench::insert_chip(int socket) { impl_->insert(socket); }
void Bench::remove_chip(int socket) { impl_->remove(socket); }
void Bench::set_write_cycle(Nanos t_wr) {
    // Stored as well as applied, so that chips inserted later get the same time.
    impl_->options.write_cycle = t_wr;
    for (auto &c : impl_->board.sockets)
        if (c) c->set_write_cycle(t_wr);
}
const devices::I2cBus &Bench::bus() const { return impl_->board.bus; }

void Bench::stick_sda(int socket, int bits) {
    if (chip(socket) == nullptr) throw std::invalid_argument("stick_sda: socket " + std::to_string(socket) + " is empty");
    impl_->board.bus.hold_sda_low(bits);
}

std::uint64_t Bench::instructions() const { return impl_->board.machine.instructions(); }
std::optional<std::uint32_t> Bench::symbol(std::string_view name) const {
    if (auto s = impl_->image.symbol(name)) return s->address;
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
const std::vector<StrictReport> &Bench::reports() const { return impl_->recorder.reports; }
const MachineStats &Bench::machine_stats() const { return impl_->board.machine.stats(); }

} // namespace tolvenor::mcu
