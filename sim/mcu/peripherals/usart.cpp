// USART model. Transmit: DR -> shift register -> line, TXE set the moment the
// shift register takes a byte, TC when a frame ends with nothing waiting
// (RM0390 25.3.2). Receive: the board hands in whole frames at their stop
// bit (25.3.3). Flags are cleared only by the sequences the manual gives.
#include "tolvenor/mcu/usart.h"

#include <bit>

#include "peripherals/usart_registers.h"
#include "registers/register_bank.h"

namespace tolvenor::mcu {

using namespace usart;

struct Usart::Registers {
    // RM0390 25.6: the USART registers take half-word and word accesses.
    Registers(std::string name, Reporter &reporter) : bank(std::move(name), reporter, mmio::Sizes::HalfWordOrWord) {}
    Value<SR> sr;
    Value<DR> tdr; // DR as written: the byte waiting for the shift register
    Value<DR> rdr; // DR as read: the last byte received
    Value<BRR> brr;
    Value<CR1> cr1;
    Value<CR2> cr2;
    Value<CR3> cr3;
    Value<GTPR> gtpr;
    // SR as last read: a following DR read clears the error/idle flags seen
    // there, a following DR write clears TC if it was seen (RM0390 25.6.1).
    std::optional<Value<SR>> sr_seen;
    mmio::RegisterBank bank;
};

namespace {

// Flags an SR read followed by a DR read clears (RM0390 25.6.1).
constexpr std::uint32_t kClearedBySrThenDr = PE::mask | FE::mask | NF::mask | ORE::mask | IDLE::mask;
constexpr std::uint32_t kClearedByZero = SR::layout.modelled; // rc_w0 bits
// Changing these while a frame is on the line corrupts it (RM0390 25.6.4).
constexpr std::uint32_t kFrameFormat = M::mask | PCE::mask | PS::mask | OVER8::mask;

} // namespace

Usart::Usart(Soc &soc, Config config)
    : soc_(soc), config_(std::move(config)), regs_(std::make_unique<Registers>(config_.name, soc.reporter)) {
    use_bank(regs_->bank);
    Registers &r = *regs_;
    r.bank.gate(soc.clocks, config_.gate);
    const auto irq = [this] { update_irq(); };
    // SR changes only through events and accesses; a repeated read only
    // re-arms the clearing sequence with the same value.
    r.bank.add<SR>(r.sr)
        .on_read([this] { regs_->sr_seen = regs_->sr; })
        .stable_when([this] { return regs_->sr_seen && regs_->sr_seen->raw == regs_->sr.raw; })
        .write([this](Value<SR> written) { write_sr(written); })
        .after_write(irq);
    r.bank.add<DR>()
        .value([this] { return regs_->rdr; })
        .on_read([this] { read_dr(); })
        .write([this](Value<DR> written) { write_dr(written); })
        .after_write(irq);
    r.bank.add<BRR>(r.brr)
        .on_write([this](Value<BRR> old, Value<BRR> &next) {
            if (OVER8::get(regs_->cr1) && (DIV_Fraction::get(next) & 0x8)) {
                report(ReportKind::NotHonoured, ".BRR: DIV_Fraction[3] must stay clear when OVER8 is set");
            }
            if (UE::get(regs_->cr1) && shifting_ && next.raw != old.raw) {
                report(ReportKind::NotHonoured, ".BRR changed while a frame is being sent");
            }
        })
        .after_write([this] {
            kick_transmitter(); // a waiting byte may have been held by an unusable divider
            update_irq();
        });
    r.bank.add<CR1>(r.cr1).write([this](Value<CR1> written) { write_cr1(written); }).after_write(irq);
    r.bank.add<CR2>(r.cr2)
        .on_write([this](Value<CR2> old, Value<CR2> &next) {
            if (UE::get(regs_->cr1) && shifting_ && STOP::get(next) != STOP::get(old)) {
                report(ReportKind::NotHonoured, ".CR2: stop bits changed while a frame is being sent");
            }
        })
        .after_write(irq);
    r.bank.add<CR3>(r.cr3).after_write(irq);
    r.bank.add<GTPR>(r.gtpr).after_write(irq);
    reset();
}

Usart::~Usart() {
    cancel(frame_event_);
    cancel(idle_event_);
}

void Usart::cancel(std::optional<EventQueue::Id> &id) {
    if (id) {
        soc_.events.cancel(*id);
    }
    id.reset();
}

void Usart::reset() {
    cancel(frame_event_);
    cancel(idle_event_);
    BankedPeripheral::reset();
    regs_->tdr = {};
    regs_->rdr = {};
    regs_->sr_seen.reset();
    shifting_.reset();
    idle_detected_at_ = 0;
    idle_from_event_ = false;
    update_irq();
}

bool Usart::half_duplex() const { return HDSEL::get(regs_->cr3) != 0; }

bool Usart::clocked() const { return soc_.clocks.enabled(config_.gate); }
bool Usart::tx_enabled() const { return clocked() && UE::get(regs_->cr1) && TE::get(regs_->cr1); }

void Usart::report(ReportKind kind, const std::string &what) { soc_.reporter.report(kind, config_.name + what); }

// Kernel clock periods per bit: oversampling by 16 takes BRR as it is
// (16 × USARTDIV); by 8, DIV_Fraction[2:0] counts eighths (RM0390 25.4.4).
// 0 when USARTDIV is below 1.
std::uint64_t Usart::clocks_per_bit() const {
    const std::uint64_t mantissa = DIV_Mantissa::get(regs_->brr);
    const std::uint64_t fraction = DIV_Fraction::get(regs_->brr);
    const bool over8 = OVER8::get(regs_->cr1) != 0;
    const std::uint64_t per_bit = over8 ? 8 * mantissa + (fraction & 7) : 16 * mantissa + fraction;
    return per_bit < (over8 ? 8u : 16u) ? 0 : per_bit;
}

std::uint64_t Usart::kernel_hz() const { return config_.apb2 ? soc_.clocks.pclk2_hz() : soc_.clocks.pclk1_hz(); }

double Usart::baud_rate() const {
    const std::uint64_t per_bit = clocks_per_bit();
    return per_bit == 0 ? 0.0 : static_cast<double>(kernel_hz()) / static_cast<double>(per_bit);
}

// RM0390 25.4.5, the tables of the receiver's tolerance with DIV_Fraction
// zero and not zero, by M, OVER8 and ONEBIT.
double Usart::receiver_tolerance() const {
    struct Row {
        double whole, fractional;
    };
    // [M][OVER8][ONEBIT], in percent.
    static constexpr Row kTable[2][2][2] = {
        {{{3.75, 3.33}, {4.375, 3.88}}, {{2.50, 2.00}, {3.75, 3.00}}},
        {{{3.41, 3.03}, {3.97, 3.53}}, {{2.27, 1.82}, {3.41, 2.73}}},
    };
    const Row &row = kTable[M::get(regs_->cr1)][OVER8::get(regs_->cr1)][ONEBIT::get(regs_->cr3)];
    return (DIV_Fraction::get(regs_->brr) == 0 ? row.whole : row.fractional) / 100.0;
}

unsigned Usart::word_bits() const { return M::get(regs_->cr1) ? 9 : 8; }

Nanos Usart::bit_time() const {
    const std::uint64_t pclk = kernel_hz();
    const std::uint64_t per_bit = clocks_per_bit();
    if (pclk == 0 || per_bit == 0) {
        return 0;
    }
    return (per_bit * 1'000'000'000ULL + pclk / 2) / pclk;
}

namespace {
// The parity bit that makes the count of ones even (PS = 0) or odd (PS = 1).
bool parity_bit(std::uint16_t data, bool odd) { return ((std::popcount(data) & 1) != 0) != odd; }
} // namespace

// RM0390 25.3.2 and table 147: with PCE set, the word's most significant bit
// (bit 7 with M = 0, bit 8 with M = 1) goes out as the parity bit.
devices::SerialFrame Usart::line_frame(std::uint16_t data, Nanos start, Nanos end) const {
    static constexpr std::uint8_t kStopHalves[4] = {2, 1, 4, 3}; // 1, 0.5, 2, 1.5
    const unsigned bits = word_bits();
    std::uint16_t word = static_cast<std::uint16_t>(data & ((1u << bits) - 1));
    const bool parity = PCE::get(regs_->cr1) != 0;
    if (parity) {
        const std::uint16_t d = static_cast<std::uint16_t>(word & ((1u << (bits - 1)) - 1));
        word = static_cast<std::uint16_t>(d | (parity_bit(d, PS::get(regs_->cr1) != 0) ? 1u << (bits - 1) : 0u));
    }
    const devices::SerialFormat format{static_cast<std::uint8_t>(bits), kStopHalves[STOP::get(regs_->cr2)]};
    const bool plain = !parity && format == devices::SerialFormat{};
    return {static_cast<std::uint8_t>(data), start, end, word, format, plain};
}

Nanos Usart::frame_time() const {
    const std::uint64_t pclk = kernel_hz();
    const std::uint64_t per_bit = clocks_per_bit();
    if (pclk == 0 || per_bit == 0) {
        return 0;
    }
    // Start bit, 8 or 9 data bits (parity included), stop bits; in half bits.
    static constexpr std::uint64_t kStopHalves[4] = {2, 1, 4, 3}; // 1, 0.5, 2, 1.5
    const std::uint64_t halves = 2 * (1 + (M::get(regs_->cr1) ? 9 : 8)) + kStopHalves[STOP::get(regs_->cr2)];
    const std::uint64_t num = halves * per_bit * 1'000'000'000ULL;
    const std::uint64_t den = 2 * pclk;
    return (num + den / 2) / den;
}

// rc_w0: a 0 clears RXNE, TC, LBD or CTS, a 1 leaves it; the read-only flags
// ignore the write. Ones in reserved positions are accepted: `SR = ~flag` is
// the usual way to clear one flag of a write-0-to-clear register, and the
// chip ignores them.
void Usart::write_sr(Value<SR> written) { regs_->sr.raw &= ~(kClearedByZero & ~written.raw); }

void Usart::write_dr(Value<DR> written) {
    Registers &r = *regs_;
    r.tdr = mmio::apply_write(r.tdr, written.raw, soc_.reporter, config_.name);
    if (!TXE::get(regs_->sr)) {
        report(ReportKind::NotHonoured, ".DR write with TXE clear: the waiting byte is overwritten");
    }
    if (!tx_enabled()) {
        report(ReportKind::NotHonoured, ".DR write with the transmitter disabled (UE or TE clear)");
    }
    if (r.sr_seen && TC::get(*r.sr_seen)) {
        TC::set(r.sr, 0);
    }
    r.sr_seen.reset();
    TXE::set(r.sr, 0);
    kick_transmitter();
}

void Usart::read_dr() {
    Registers &r = *regs_;
    Value<SR> &sr = r.sr;
    const std::uint32_t clearable = r.sr_seen ? (r.sr_seen->raw & sr.raw & kClearedBySrThenDr) : 0;
    if (!RXNE::get(sr) && clearable == 0) {
        report(ReportKind::NotHonoured, ".DR read with RXNE clear");
    }
    RXNE::set(sr, 0);
    sr.raw &= ~clearable;
    if (clearable & IDLE::mask) {
        idle_from_event_ = false;
    }
    r.sr_seen.reset();
    update_irq();
}

void Usart::write_cr1(Value<CR1> written) {
    Value<CR1> &cr1 = regs_->cr1;
    const auto next = mmio::apply_write(cr1, written.raw, soc_.reporter, config_.name);
    if (UE::get(cr1) && shifting_ && ((next.raw ^ cr1.raw) & kFrameFormat)) {
        report(ReportKind::NotHonoured, ".CR1: frame format changed while a frame is being sent");
    }
    const bool was_on = tx_enabled();
    cr1 = next;
    if (!was_on && tx_enabled() && !shifting_) {
        // Enabling the transmitter sends an idle frame first (RM0390 25.3.2).
        start_frame(0x1FF, true);
    } else {
        kick_transmitter();
    }
    if (!UE::get(cr1) || !RE::get(cr1)) {
        cancel(idle_event_);
    }
}

void Usart::start_frame(std::uint16_t data, bool idle) {
    const Nanos ft = frame_time();
    if (ft == 0) {
        report(ReportKind::NotHonoured,
               ".BRR " + mmio::hex32(regs_->brr.raw) + " gives no usable baud rate; nothing is sent");
        return;
    }
    const Nanos now = soc_.events.now();
    shifting_ = Frame{data, now, now + ft, idle};
    frame_event_ = soc_.events.schedule_at(now + ft, [this] { frame_done(); });
}

// The shift register takes the waiting byte as soon as it is free; TXE is
// set again at that instant.
void Usart::kick_transmitter() {
    if (!tx_enabled() || shifting_ || TXE::get(regs_->sr)) {
        return;
    }
    start_frame(static_cast<std::uint16_t>(DATA::get(regs_->tdr)), false);
    if (shifting_) {
        TXE::set(regs_->sr, 1);
    }
}

void Usart::frame_done() {
    frame_event_.reset();
    const Frame done = *shifting_;
    shifting_.reset();
    if (!done.idle) {
        tx_frame_(line_frame(done.data, done.start, done.end));
    }
    kick_transmitter();
    if (!shifting_ && TXE::get(regs_->sr)) {
        TC::set(regs_->sr, 1);
    }
    update_irq();
}

bool Usart::receive_frame(std::uint16_t word, FrameError error) {
    Value<SR> &sr = regs_->sr;
    if (!clocked() || !UE::get(regs_->cr1) || !RE::get(regs_->cr1)) {
        return false;
    }
    const Nanos now = soc_.events.now();
    const Nanos ft = frame_time();
    cancel(idle_event_);
    // The idle event only knows that no stop bit had ended for a frame time;
    // if this frame's start bit came before it fired, the line was not idle.
    if (idle_from_event_ && IDLE::get(sr) && now < idle_detected_at_ + ft) {
        IDLE::set(sr, 0);
        idle_from_event_ = false;
    }
    if (RXNE::get(sr)) {
        ORE::set(sr, 1); // the data register keeps the older byte; this one is lost
    } else {
        const unsigned bits = word_bits();
        word = static_cast<std::uint16_t>(word & ((1u << bits) - 1));
        // The parity bit is read back in DR with the data (RM0390 25.3.3).
        const bool parity_wrong = PCE::get(regs_->cr1) && (std::popcount(word) & 1) != PS::get(regs_->cr1);
        DATA::set(regs_->rdr, word);
        RXNE::set(sr, 1);
        FE::set(sr, error == FrameError::Framing);
        NF::set(sr, error == FrameError::Noise);
        PE::set(sr, error == FrameError::Parity || parity_wrong);
    }
    if (ft) {
        idle_event_ = soc_.events.schedule_at(now + ft, [this] { idle_detected(); });
    }
    update_irq();
    return true;
}

void Usart::idle_detected() {
    idle_event_.reset();
    IDLE::set(regs_->sr, 1);
    idle_detected_at_ = soc_.events.now();
    idle_from_event_ = true;
    update_irq();
}

void Usart::update_irq() {
    const Registers &r = *regs_;
    const bool line = (RXNEIE::get(r.cr1) && (RXNE::get(r.sr) || ORE::get(r.sr))) ||
                      (TXEIE::get(r.cr1) && TXE::get(r.sr)) || (TCIE::get(r.cr1) && TC::get(r.sr)) ||
                      (IDLEIE::get(r.cr1) && IDLE::get(r.sr)) || (PEIE::get(r.cr1) && PE::get(r.sr)) ||
                      // EIE covers the error flags of DMA reception only (RM0390 25.6.6).
                      (EIE::get(r.cr3) && DMAR::get(r.cr3) && (FE::get(r.sr) || ORE::get(r.sr) || NF::get(r.sr))) ||
                      (LBDIE::get(r.cr2) && LBD::get(r.sr)) || (CTSIE::get(r.cr3) && CTS::get(r.sr));
    soc_.irqs.set_level(config_.irq, line);
}

} // namespace tolvenor::mcu
