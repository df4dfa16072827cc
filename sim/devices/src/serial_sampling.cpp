#include "tolvenor/devices/serial_sampling.h"

#include <algorithm>
#include <optional>

namespace tolvenor::devices {

namespace {

constexpr Nanos kBitsPerFrame = 10;     // start, eight data bits, stop
constexpr Nanos kSampleTicks = 16;      // oversampling by 16
constexpr Nanos kSamples[] = {7, 8, 9}; // samples 8, 9, 10 counted from 1, in ticks
constexpr int kStopBit = 9;

class Line {
public:
    explicit Line(std::span<const SerialFrame> sent) : sent_(sent) {}

    // Start of bit `k` (0..10) of frame `f`.
    static Nanos edge(const SerialFrame &f, Nanos k) { return f.start + k * (f.end - f.start) / kBitsPerFrame; }

    static bool bit_level(const SerialFrame &f, Nanos k) {
        if (k == 0) return false;               // start bit
        if (k > 8) return true;                 // stop bit
        return ((f.byte >> (k - 1)) & 1u) != 0; // data, LSB first
    }

    bool level(Nanos t) const {
        const auto it =
            std::upper_bound(sent_.begin(), sent_.end(), t, [](Nanos v, const SerialFrame &f) { return v < f.start; });
        if (it == sent_.begin()) return true;
        const SerialFrame &f = *(it - 1);
        if (t >= f.end) return true;
        Nanos k = (t - f.start) * kBitsPerFrame / (f.end - f.start);
        while (k + 1 < kBitsPerFrame && edge(f, k + 1) <= t) ++k;
        while (k > 0 && edge(f, k) > t) --k;
        return bit_level(f, k);
    }

    // The first falling edge at or after `t`.
    std::optional<Nanos> next_fall(Nanos t) const {
        for (const SerialFrame &f : sent_) {
            if (f.end <= t) continue;
            for (Nanos k = 0; k < kBitsPerFrame; ++k) {
                const Nanos at = edge(f, k);
                if (at < t || bit_level(f, k)) continue;
                const bool before = k == 0 ? (at == 0 || level(at - 1)) : bit_level(f, k - 1);
                if (before) return at;
            }
        }
        return std::nullopt;
    }

private:
    std::span<const SerialFrame> sent_;
};

} // namespace

LineReading read_line(std::span<const SerialFrame> sent, Nanos receiver_bit, Nanos from, Nanos until) {
    const Line line(sent);
    LineReading out;
    out.resume = from;
    const auto sample_time = [receiver_bit](Nanos start, int bit, Nanos tick) {
        return start + bit * receiver_bit + tick * receiver_bit / kSampleTicks;
    };
    while (const auto start = line.next_fall(out.resume)) {
        const Nanos last = sample_time(*start, kStopBit, kSamples[2]);
        if (last >= until) break;
        SampledFrame frame{0, *start, *start + kBitsPerFrame * receiver_bit};
        bool start_ok = true;
        for (int bit = 0; bit <= kStopBit; ++bit) {
            int ones = 0;
            for (const Nanos tick : kSamples) ones += line.level(sample_time(*start, bit, tick)) ? 1 : 0;
            const bool value = ones >= 2;
            frame.noise = frame.noise || (ones != 0 && ones != 3);
            if (bit == 0) {
                start_ok = !value;
                if (!start_ok) break;
            } else if (bit == kStopBit) {
                frame.framing_error = !value;
            } else if (value) {
                frame.byte = static_cast<std::uint8_t>(frame.byte | (1u << (bit - 1)));
            }
        }
        if (!start_ok) { // a glitch, not a start bit
            out.resume = sample_time(*start, 0, kSamples[2]) + 1;
            continue;
        }
        out.frames.push_back(frame);
        out.resume = last + 1;
    }
    return out;
}

} // namespace tolvenor::devices
