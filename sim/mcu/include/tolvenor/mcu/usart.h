// USART model (RM0390, section 25), asynchronous mode: transmitter with its
// data register and shift register, receiver fed by the board one frame at a
// time, status flags cleared by the documented sequences, and the interrupt
// line derived from flags and enables. Frames go on the line as CR1/CR2 make
// them (word length M, parity PCE/PS, stop bits); a received word is checked
// for parity (PE). Half-duplex only moves the receiver to the TX pin (the
// board's concern). Synchronous, LIN, IrDA, smart-card, mute mode, hardware
// flow control and DMA are not modelled (enabling them is reported).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "tolvenor/devices/serial_frame.h"
#include "tolvenor/devices/signal.h"
#include "tolvenor/mcu/banked_peripheral.h"
#include "tolvenor/mcu/register_info.h"

namespace tolvenor::mcu {

namespace mmio {
template <typename Reg>
struct Value;
}
namespace usart {
struct SR;
struct DR;
struct CR1;
} // namespace usart

// How a received frame was damaged (set with the byte, as RM0390 25.3.3).
enum class FrameError : std::uint8_t { None, Framing, Noise, Parity };

class Usart final : public BankedPeripheral {
public:
    struct Config {
        std::string name;   // "USART2"
        std::uint32_t base; // 0x4000'4400
        int irq;            // 38
        ClockGate gate;     // ClockGate::USART2
        bool apb2 = false;  // kernel clock PCLK2 (USART1/6) instead of PCLK1
    };
    static Config usart2() { return {"USART2", 0x4000'4400, 38, ClockGate::USART2}; }

    Usart(Soc &soc, Config config);
    ~Usart() override;

    // Output of the transmitter: one call per data frame, at the instant its
    // last stop bit ends, with the times its start bit began and it ended and
    // the bits it put on the line.
    devices::Subscription on_tx_frame(std::function<void(const devices::SerialFrame &)> cb) {
        return tx_frame_.subscribe(std::move(cb));
    }

    // The board calls this at the instant a frame's stop bit ends on RX, with
    // the word the receiver read (word_bits() of them, parity included).
    // Returns false when the receiver is off (UE or RE clear): the frame is
    // lost on the line, as on the chip.
    bool receive_frame(std::uint16_t word, FrameError error = FrameError::None);
    // Bits after the start bit the receiver reads: 8, or 9 with M set.
    unsigned word_bits() const;
    // One bit time at the programmed divider and current PCLK (0 while unusable).
    Nanos bit_time() const;

    // Duration of one frame with the programmed format and divider at the
    // current PCLK; 0 while the divider is unusable.
    Nanos frame_time() const;
    // The bit rate BRR gives at the current PCLK (0 while unusable), and the
    // clock deviation its receiver tolerates, as a fraction (RM0390 25.4.5).
    double baud_rate() const;
    double receiver_tolerance() const;
    bool transmitting() const { return shifting_.has_value(); }
    // Half-duplex (CR3.HDSEL): the receiver listens on the TX pin, the RX pin
    // is not used (RM0390 25.3.10).
    bool half_duplex() const;

    // Peripheral
    std::string_view name() const override { return config_.name; }
    std::uint32_t base() const override { return config_.base; }
    std::uint32_t size() const override { return 0x400; }
    void reset() override;

private:
    struct Frame {
        std::uint16_t data;
        Nanos start;
        Nanos end;
        bool idle; // the idle preamble sent when the transmitter is enabled
    };

    Soc &soc_;
    Config config_;
    struct Registers; // typed values and their bank (usart.cpp)
    std::unique_ptr<Registers> regs_;
    std::optional<Frame> shifting_;
    std::optional<EventQueue::Id> frame_event_;
    std::optional<EventQueue::Id> idle_event_;
    Nanos idle_detected_at_ = 0;
    bool idle_from_event_ = false;
    devices::Signal<const devices::SerialFrame &> tx_frame_;
    devices::SerialFrame line_frame(std::uint16_t data, Nanos start, Nanos end) const;

    bool clocked() const;
    bool tx_enabled() const;
    std::uint64_t clocks_per_bit() const;
    std::uint64_t kernel_hz() const;
    void report(ReportKind kind, const std::string &what);
    void write_sr(mmio::Value<usart::SR> written);
    void write_dr(mmio::Value<usart::DR> written);
    void read_dr(); // side effects of a DR read; the value is the received byte
    void write_cr1(mmio::Value<usart::CR1> written);
    void start_frame(std::uint16_t data, bool idle);
    void frame_done();
    void kick_transmitter();
    void idle_detected();
    void cancel(std::optional<EventQueue::Id> &id);
    void update_irq();
};

} // namespace tolvenor::mcu
