/*
 * Rebuilds the level of a serial line from the frames sent on it and reads it back as a receiver
 * with its own bit time and word length would. read_line finds a falling edge, samples each bit
 * three times near its middle, lets the majority decide, and searches again from just after the
 * last sample. Sender and receiver timing are independent, so a mismatch can show up as wrong
 * words, noise or framing errors.
 */
#include "tolvenor/devices/serial_sampling.h"

#include <algorithm>
#include <optional>

namespace tolvenor::devices {

namespace {

constexpr Nanos kSampleTicks = 16;      // oversampling by 16
constexpr Nanos kSamples[] = {7, 8, 9}; // samples 8, 9, 10 counted from 1, in ticks

class Line {
public:
    explicit Line(std::span<const SerialFrame> sent) : sent_(sent) {}

    // Start of bit `k` of frame `f`: each frame's length and format give its bit time.
    static Nanos edge(const SerialFrame &f, Nanos k) { return f.start + 2 * k * (f.end - f.start) / f.halves(); }
    // Bits that start within the frame: start, word, stop (a half stop bit counts).
    static Nanos bits(const SerialFrame &f) { return 1 + f.format.word_bits + (f.format.stop_halves + 1) / 2; }

    static bool bit_level(const SerialFrame &f, Nanos k) {
        if (k == 0) {
            return false; // start bit
        }
        if (k > f.format.word_bits) {
            return true; // stop bits
        }
        return ((f.line_word() >> (k - 1)) & 1u) != 0; // LSB first
    }

    bool level(Nanos t) const {
        // The binary search needs the frames in order of start time. Before the first frame and in
        // the gaps the line idles high.
        const auto it =
            std::upper_bound(sent_.begin(), sent_.end(), t, [](Nanos v, const SerialFrame &f) { return v < f.start; });
        if (it == sent_.begin()) {
            return true;
        }
        const SerialFrame &f = *(it - 1);
        if (t >= f.end) {
            return true;
        }
        // edge() rounds down, so this estimate can fall one bit short: in a 105 ns frame of 20
        // halves bit 1 starts at 10, yet 10 ns in gives 200 / 210 = 0, and the loop below moves k
        // to 1.
        Nanos k = std::min<Nanos>((t - f.start) * f.halves() / (2 * (f.end - f.start)), bits(f) - 1);
        while (k + 1 < bits(f) && edge(f, k + 1) <= t) {
            ++k;
        }
        while (k > 0 && edge(f, k) > t) {
            --k;
        }
        return bit_level(f, k);
    }

    // The first falling edge at or after `t`.
    std::optional<Nanos> next_fall(Nanos t) const {
        for (const SerialFrame &f : sent_) {
            if (f.end <= t) {
                continue;
            }
            for (Nanos k = 0; k < bits(f); ++k) {
                const Nanos at = edge(f, k);
                if (at < t || bit_level(f, k)) {
                    continue;
                }
                // A low bit is a falling edge only if the line was high just before it; for a
                // start bit that level comes from the previous frame or the idle line.
                const bool before = k == 0 ? (at == 0 || level(at - 1)) : bit_level(f, k - 1);
                if (before) {
                    return at;
                }
            }
        }
        return std::nullopt;
    }

private:
    std::span<const SerialFrame> sent_;
};

} // namespace

LineReading read_line(std::span<const SerialFrame> sent, Nanos receiver_bit, Nanos from, Nanos until,
                      unsigned receiver_word_bits) {
    const Line line(sent);
    LineReading out;
    out.resume = from;
    const int stop_bit = static_cast<int>(receiver_word_bits) + 1;
    const auto sample_time = [receiver_bit](Nanos start, int bit, Nanos tick) {
        return start + bit * receiver_bit + tick * receiver_bit / kSampleTicks;
    };
    while (const auto start = line.next_fall(out.resume)) {
        const Nanos last = sample_time(*start, stop_bit, kSamples[2]);
        // A frame whose last sample is not before `until` is left unread; resume is still no later
        // than its start, so a call from there finds it again.
        if (last >= until) {
            break;
        }
        SampledFrame frame{.start = *start, .end = *start + (stop_bit + 1) * receiver_bit};
        bool start_ok = true;
        for (int bit = 0; bit <= stop_bit; ++bit) {
            int ones = 0;
            for (const Nanos tick : kSamples) {
                ones += line.level(sample_time(*start, bit, tick)) ? 1 : 0;
            }
            const bool value = ones >= 2;
            frame.noise = frame.noise || (ones != 0 && ones != 3);
            if (bit == 0) {
                start_ok = !value;
                if (!start_ok) {
                    break;
                }
            } else if (bit == stop_bit) {
                frame.framing_error = !value;
            } else if (value) {
                frame.word = static_cast<std::uint16_t>(frame.word | (1u << (bit - 1)));
            }
        }
        if (!start_ok) { // a glitch, not a start bit
            out.resume = sample_time(*start, 0, kSamples[2]) + 1;
            continue;
        }
        frame.byte = static_cast<std::uint8_t>(frame.word);
        out.frames.push_back(frame);
        // Resuming here and not at frame.end catches the early start bit of a faster sender: with
        // 16000 ns bits and 8 word bits the last sample is 153000 ns in, the end 160000.
        out.resume = last + 1;
    }
    return out;
}

} // namespace tolvenor::devices
