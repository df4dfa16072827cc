#include "tolvenor/devices/i2c_waveform.h"

#include <algorithm>

namespace tolvenor::devices {

namespace {

// When the bus gives a condition or a byte no duration, draw it with the
// standard-mode timing of a 100 kHz bus (one bit period, 10 us).
constexpr Nanos kBitPeriod = 10'000;
// Two edges closer than this would share a timestamp in a 1 us trace.
constexpr Nanos kMinGap = 2'000;

} // namespace

I2cEdges I2cWaveform::edges(const BusEvent &e) {
    I2cEdges out;
    const auto edge = [&out](Nanos time, I2cLine line, bool level) { out.push_back({time, line, level}); };
    const Nanos s = e.start;
    switch (e.kind) {
    case BusEventKind::Start: {
        // SDA falls while SCL is high, then SCL falls. A START logged at the
        // very instant of the previous STOP would merge with it at 1 us
        // resolution; keep the bus free in between (t_BUF), as on the wire.
        const Nanos d = e.end > s ? e.end - s : kBitPeriod / 2;
        const Nanos fall = std::max(s, bus_free_ + kMinGap);
        edge(fall, I2cLine::Scl, true);
        edge(fall, I2cLine::Sda, false);
        edge(std::max(s + d, fall + kMinGap), I2cLine::Scl, false);
        break;
    }
    case BusEventKind::RepeatedStart: {
        // SCL is low after the last acknowledge: release SDA halfway through
        // the low third, raise SCL, then SDA falls while SCL is high (set-up)
        // and SCL falls a third later (hold): the peripheral's SCL low, high
        // and hold periods, one third each in standard mode.
        const Nanos d = e.end > s + 6 ? e.end - s : 3 * kBitPeriod / 2;
        edge(s + d / 6, I2cLine::Sda, true);
        edge(s + d / 3, I2cLine::Scl, true);
        edge(s + 2 * d / 3, I2cLine::Sda, false);
        edge(s + d, I2cLine::Scl, false);
        break;
    }
    case BusEventKind::Address:
    case BusEventKind::Write:
    case BusEventKind::Read: {
        // Eight bits MSB first and the acknowledge (low = ACK), each bit one
        // period: SDA changes a quarter into the low half, SCL high in the
        // second half.
        const Nanos t = e.end > s + 9 ? (e.end - s) / 9 : kBitPeriod;
        for (int i = 0; i < 9; ++i) {
            const bool bit = i < 8 ? ((e.byte >> (7 - i)) & 1) != 0 : !e.ack;
            const Nanos b = s + static_cast<Nanos>(i) * t;
            edge(b, I2cLine::Scl, false);
            edge(b + t / 4, I2cLine::Sda, bit);
            edge(b + t / 2, I2cLine::Scl, true);
        }
        edge(s + 9 * t, I2cLine::Scl, false);
        break;
    }
    case BusEventKind::Stop: {
        // SDA low while SCL is low, SCL rises, then SDA rises while SCL is high.
        const Nanos d = e.end > s + 4 ? e.end - s : kBitPeriod;
        edge(s, I2cLine::Scl, false);
        edge(s + d / 4, I2cLine::Sda, false);
        edge(s + d / 2, I2cLine::Scl, true);
        edge(s + d, I2cLine::Sda, true);
        bus_free_ = s + d;
        break;
    }
    }
    return out;
}

} // namespace tolvenor::devices
