// The person's end of the serial line: what the board sent, with the times
// of each frame, and the keys waiting to be typed. Line timing (baud rate,
// frame length) belongs to whoever drives the line; this only keeps order.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvenor/devices/event_queue.h"
#include "tolvenor/devices/serial_frame.h"

namespace tolvenor::devices {

class SerialTerminal {
public:
    // A frame from the board has ended on the line.
    void received(const SerialFrame &frame) {
        if (keep_) {
            output_.push_back(frame);
        }
    }
    const std::vector<SerialFrame> &output() const { return output_; }
    std::string output_text() const;

    // Queues `text` to be typed, its first key no earlier than `when`; keys
    // typed earlier go out first, and a key never starts before the previous
    // one's frame has ended.
    void type_at(Nanos when, std::string_view text);
    bool has_pending() const { return !pending_.empty(); }
    // When the next key may start on a line that is free from `line_free`.
    std::optional<Nanos> next_start(Nanos line_free) const;
    // Takes the next key: it starts at next_start(line_free) and lasts
    // `frame_time`; the frame is recorded in input().
    SerialFrame send_next(Nanos line_free, Nanos frame_time);
    const std::vector<SerialFrame> &input() const { return input_; }
    // A frame that is no typed key (a key repeated by a fault, a break) goes
    // on the line behind whatever is already on it, no earlier than `earliest`.
    SerialFrame put_on_line(std::uint8_t byte, Nanos earliest, Nanos frame_time);

    // Whether output() and input() keep the frames (on by default). A long run
    // turns this off so that memory does not grow with virtual time; typing
    // keeps its order either way.
    void keep_history(bool on) {
        keep_ = on;
        if (!on) {
            clear_history();
        }
    }
    void clear_history() {
        output_.clear();
        input_.clear();
    }

private:
    struct Key {
        std::uint8_t byte;
        Nanos earliest;
    };
    std::deque<Key> pending_;
    std::vector<SerialFrame> output_;
    std::vector<SerialFrame> input_;
    Nanos last_key_end_ = 0; // end of the last key's frame, kept or not
    bool keep_ = true;
};

} // namespace tolvenor::devices
