#include "board/terminal_line.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tolvenor/devices/serial_sampling.h"

namespace tolvenor::mcu {

namespace {
constexpr Nanos kBitsPerFrame = 10; // 8N1
}

TerminalLine::TerminalLine(EventQueue &events, Usart &usart, devices::SerialTerminal &terminal, std::uint32_t baud,
                           Deliver to_terminal, Deliver key_sent, ToBoard to_board)
    : events_(events), usart_(usart), terminal_(terminal), baud_(baud),
      frame_(static_cast<Nanos>(kBitsPerFrame * 1'000'000'000ULL / baud)), deliver_(std::move(to_terminal)),
      key_sent_(std::move(key_sent)), to_board_(std::move(to_board)) {
    if (!to_board_) {
        to_board_ = [this](std::uint16_t word, FrameError error) { usart_.receive_frame(word, error); };
    }
}

devices::SerialFrame TerminalLine::next_key(Nanos frame_time) {
    const devices::SerialFrame f = terminal_.send_next(0, frame_time);
    if (key_sent_) {
        key_sent_(f);
    }
    return f;
}

bool TerminalLine::matched() const {
    const double board = usart_.baud_rate();
    if (board == 0.0) {
        return true;
    }
    return std::abs(board - baud_) / baud_ <= usart_.receiver_tolerance();
}

// Frames in another format than 8N1 are read bit by bit, as the terminal's
// 8N1 receiver samples them.
void TerminalLine::board_sent(const devices::SerialFrame &frame) {
    if (unread_.empty() && matched() && frame.plain) {
        deliver_(frame);
        return;
    }
    unread_.push_back(frame);
    // The line is known up to the end of this frame; the rest is read once
    // the next frame has ended, or the line has stayed idle long enough.
    read_board_frames(frame.end);
    events_.schedule_at(frame.end + 2 * frame_, [this] {
        if (!unread_.empty()) {
            read_board_frames(usart_.transmitting() ? unread_.back().end : events_.now());
        }
    });
}

void TerminalLine::read_board_frames(Nanos until) {
    if (unread_.empty()) {
        return;
    }
    const devices::LineReading r = devices::read_line(unread_, frame_ / kBitsPerFrame, resume_, until);
    resume_ = r.resume;
    // A tty in raw mode (neither IGNPAR nor PARMRK) reads a character with a
    // framing error as a NUL.
    for (const devices::SampledFrame &f : r.frames) {
        deliver_({f.framing_error ? std::uint8_t{0} : f.byte, f.start, f.end});
    }
    std::erase_if(unread_, [this](const devices::SerialFrame &f) { return f.end < resume_; });
}

void TerminalLine::send_keys() {
    const Nanos board_frame = usart_.frame_time();
    if (board_frame == 0 || (matched() && usart_.word_bits() == 8)) {
        // Each key goes on the RX line at once, at the frame time programmed
        // now; the terminal keeps the frames from overlapping.
        while (terminal_.has_pending()) {
            const devices::SerialFrame f = next_key(board_frame != 0 ? board_frame : frame_);
            events_.schedule_at(f.end, [this, byte = f.byte] { to_board_(byte, FrameError::None); });
        }
        return;
    }
    std::vector<devices::SerialFrame> sent;
    while (terminal_.has_pending()) {
        sent.push_back(next_key(frame_));
    }
    const devices::LineReading r = devices::read_line(sent, usart_.bit_time(), sent.front().start,
                                                      std::numeric_limits<Nanos>::max(), usart_.word_bits());
    for (const devices::SampledFrame &f : r.frames) {
        const FrameError error = f.framing_error ? FrameError::Framing : f.noise ? FrameError::Noise : FrameError::None;
        events_.schedule_at(f.end, [this, word = f.word, error] { to_board_(word, error); });
    }
}

} // namespace tolvenor::mcu
