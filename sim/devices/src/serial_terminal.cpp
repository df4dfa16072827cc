/*
 * Queues typed keys with an earliest time and turns them into frames on the line one at a time.
 * send_next gets its start from next_start, and both it and put_on_line move last_key_end_ on,
 * which keeps one input frame from overlapping the next.
 */
#include "tolvenor/devices/serial_terminal.h"

#include <algorithm>
#include <stdexcept>

namespace tolvenor::devices {

std::string SerialTerminal::output_text() const {
    std::string text;
    text.reserve(output_.size());
    for (const SerialFrame &f : output_) {
        text.push_back(static_cast<char>(f.byte));
    }
    return text;
}

void SerialTerminal::type_at(Nanos when, std::string_view text) {
    // Typing is in order: a key queued later never overtakes one queued
    // before it, whatever instant it was given.
    const Nanos floor = pending_.empty() ? 0 : pending_.back().earliest;
    // If the last waiting key is due at 500, text given for 200 is queued for 500 too. Its
    // characters share that time; last_key_end_ spaces them out on sending.
    for (const char c : text) {
        pending_.push_back({static_cast<std::uint8_t>(c), std::max(when, floor)});
    }
}

std::optional<Nanos> SerialTerminal::next_start(Nanos line_free) const {
    if (pending_.empty()) {
        return std::nullopt;
    }
    return std::max({pending_.front().earliest, line_free, last_key_end_});
}

SerialFrame SerialTerminal::send_next(Nanos line_free, Nanos frame_time) {
    const std::optional<Nanos> start = next_start(line_free);
    if (!start) {
        throw std::logic_error("no key waiting to be typed");
    }
    const SerialFrame frame{pending_.front().byte, *start, *start + frame_time};
    pending_.pop_front();
    last_key_end_ = frame.end;
    if (keep_) {
        input_.push_back(frame);
    }
    return frame;
}

// Bypasses the queue, so this byte can go ahead of waiting keys, which then start no sooner than
// its end.
SerialFrame SerialTerminal::put_on_line(std::uint8_t byte, Nanos earliest, Nanos frame_time) {
    const Nanos start = std::max(earliest, last_key_end_);
    const SerialFrame frame{byte, start, start + frame_time};
    last_key_end_ = frame.end;
    if (keep_) {
        input_.push_back(frame);
    }
    return frame;
}

} // namespace tolvenor::devices
