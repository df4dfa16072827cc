// The serial line between USART2 and the terminal, each end with its own bit
// rate. While the board's rate is within its receiver's tolerance of the
// terminal's (RM0390 25.4.5) a byte crosses whole, in the board's frame
// time; beyond it each receiver reads the other's bit stream at its own bit
// times (devices::read_line): garbage, noise and framing errors both ways.
#pragma once

#include <functional>
#include <vector>

#include "tolvenor/devices/serial_frame.h"
#include "tolvenor/devices/serial_terminal.h"
#include "tolvenor/mcu/usart.h"

namespace tolvenor::mcu {

class TerminalLine {
public:
    using Deliver = std::function<void(const devices::SerialFrame &)>;
    // What reaches the board's receiver at the end of a frame: a byte and the
    // error its sampling found (the bench passes it through its fault plan).
    using ToBoard = std::function<void(std::uint16_t word, FrameError error)>;
    // `key_sent` hears of each key's frame as it goes on the line; `to_board`
    // defaults to the USART's receiver.
    TerminalLine(EventQueue &events, Usart &usart, devices::SerialTerminal &terminal, std::uint32_t baud,
                 Deliver to_terminal, Deliver key_sent = {}, ToBoard to_board = {});

    // The terminal's frame time (its own bit rate, 8N1).
    Nanos frame_time() const { return frame_; }

    // Within tolerance, or the USART has no usable divider yet.
    bool matched() const;
    // A frame USART2 has finished sending.
    void board_sent(const devices::SerialFrame &frame);
    // Puts the terminal's waiting keys on the board's RX line.
    void send_keys();

private:
    EventQueue &events_;
    Usart &usart_;
    devices::SerialTerminal &terminal_;
    std::uint32_t baud_;
    Nanos frame_; // the terminal's frame time
    Deliver deliver_;
    Deliver key_sent_;
    ToBoard to_board_;
    std::vector<devices::SerialFrame> unread_; // board frames the terminal has not read yet
    Nanos resume_ = 0;

    void read_board_frames(Nanos until);
    devices::SerialFrame next_key(Nanos frame_time);
};

} // namespace tolvenor::mcu
