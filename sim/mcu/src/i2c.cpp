// I2C model, master mode (RM0390 24.3.3). Each condition and byte on the wire
// is one event; between them the master holds SCL low and waits for
// software, as the chip does. Bit timing: standard mode T_low = T_high =
// CCR × T_PCLK1; fast mode 1:2 (DUTY 0) or 9:16 (DUTY 1) (RM0390 24.6.8).
// Conditions: START from an idle bus takes T_high (SDA falls, then SCL);
// a repeated START and a STOP take one SCL period (T_low + T_high).
#include "tolvenor/mcu/i2c.h"

#include <array>

#include "i2c_registers.h"

namespace tolvenor::mcu {

using namespace i2c;

struct I2c::Registers {
    Value<CR1> cr1;
    Value<CR2> cr2;
    Value<OAR1> oar1;
    Value<OAR2> oar2;
    Value<DR> dr;
    Value<SR1> sr1;
    Value<SR2> sr2; // MSL and TRA; BUSY is derived when read
    Value<CCR> ccr;
    Value<TRISE> trise;
    Value<FLTR> fltr;
};

namespace {

constexpr std::array<RegisterInfo, 10> kRegisters = {
    reg::info<CR1>(), reg::info<CR2>(), reg::info<OAR1>(), reg::info<OAR2>(),  reg::info<DR>(),
    reg::info<SR1>(), reg::info<SR2>(), reg::info<CCR>(),  reg::info<TRISE>(), reg::info<FLTR>(),
};

constexpr unsigned kBitsPerByte = 9; // eight data bits and the acknowledge
constexpr std::uint32_t kErrorFlags = SR1::layout.modelled; // rc_w0
constexpr unsigned kFreqMinMHz = 2, kFreqMaxMHz = 50;

} // namespace

std::span<const RegisterInfo> I2c::registers() { return kRegisters; }

I2c::I2c(Soc &soc, devices::I2cBus &bus, GpioPort &port_b, Config config)
    : soc_(soc), bus_(bus), port_b_(port_b), config_(std::move(config)), regs_(std::make_unique<Registers>()) {
    reset();
    // The bench's pull-up resistors hold both lines high when nothing pulls them low.
    port_b_.drive_input(config_.scl_pin, true);
    port_b_.drive_input(config_.sda_pin, true);
    scl_line_ = port_b_.input_level(config_.scl_pin);
    sda_line_ = port_b_.input_level(config_.sda_pin);
    std::weak_ptr<bool> alive = alive_;
    port_b_.on_input_change([this, alive](int pin, bool level) {
        if (!alive.expired()) line_changed(pin, level);
    });
    // The same for the bus, which may outlive this model too.
    bus_.on_sda_change([this, alive](bool released) {
        if (!alive.expired()) target_sda(released);
    });
    if (!bus_.sda_released()) target_sda(false);
    // A target holding SCL low is seen on PB8; nothing the master does moves it.
    bus_.on_scl_change([this, alive](bool released) {
        if (!alive.expired()) port_b_.drive_input(config_.scl_pin, released);
    });
    if (!bus_.scl_released()) port_b_.drive_input(config_.scl_pin, false);
}

I2c::~I2c() { cancel_event(); }

void I2c::reset() {
    cancel_event();
    *regs_ = Registers{};
    phase_ = Phase::Idle;
    wire_start_ = 0;
    shift_ = 0;
    shift_full_ = false;
    busy_ = false;
    bus_connected_ = false;
    ack_at_start_ = false;
    last_ack_ = false;
    start_pending_ = false;
    stop_pending_ = false;
    sr1_seen_.reset();
    unrouted_reported_ = false;
    update_irq();
}

bool I2c::clocked() const { return soc_.clocks.enabled(config_.gate); }

void I2c::report(ReportKind kind, const std::string &what) { soc_.reporter.report(kind, config_.name + what); }

bool I2c::routed() const {
    auto ok = [&](int pin) {
        const PinConfig c = port_b_.pin_config(pin);
        return c.mode == PinMode::Alternate && c.alternate == config_.alternate && c.open_drain;
    };
    return ok(config_.scl_pin) && ok(config_.sda_pin);
}

// ---- timing ----------------------------------------------------------------

Nanos I2c::cycles_to_ns(std::uint64_t cycles) const {
    const std::uint64_t pclk = soc_.clocks.pclk1_hz();
    if (pclk == 0) return 0;
    return (cycles * 1'000'000'000ULL + pclk / 2) / pclk;
}

Nanos I2c::low_time() const {
    const std::uint64_t ccr = CCR_VALUE::get(regs_->ccr);
    if (!F_S::get(regs_->ccr)) return cycles_to_ns(ccr);
    return cycles_to_ns(DUTY::get(regs_->ccr) ? 16 * ccr : 2 * ccr);
}

Nanos I2c::high_time() const {
    const std::uint64_t ccr = CCR_VALUE::get(regs_->ccr);
    return cycles_to_ns(F_S::get(regs_->ccr) && DUTY::get(regs_->ccr) ? 9 * ccr : ccr);
}

Nanos I2c::bit_time() const { return low_time() + high_time(); }

// What a START needs before the peripheral can clock the bus (RM0390 24.3.3:
// FREQ, CCR, TRISE programmed with PE clear).
bool I2c::configuration_usable() {
    const unsigned freq = FREQ::get(regs_->cr2);
    const std::uint32_t ccr = CCR_VALUE::get(regs_->ccr);
    const unsigned ccr_min = F_S::get(regs_->ccr) && DUTY::get(regs_->ccr) ? 1 : 4;
    if (freq < kFreqMinMHz || freq > kFreqMaxMHz)
        report(ReportKind::NotHonoured, ".CR2.FREQ " + std::to_string(freq) + " is outside 2..50 MHz");
    if (ccr < ccr_min) {
        report(ReportKind::NotHonoured, ".CCR " + std::to_string(ccr) + " is below its minimum " + std::to_string(ccr_min));
        return ccr != 0 && bit_time() != 0;
    }
    return bit_time() != 0;
}

void I2c::schedule(Nanos duration, void (I2c::*done)()) {
    cancel_event();
    event_ = soc_.events.schedule_in(duration, [this, done] {
        event_.reset();
        (this->*done)();
        update_irq();
    });
}

void I2c::cancel_event() {
    if (event_) soc_.events.cancel(*event_);
    event_.reset();
}

// ---- register access -------------------------------------------------------

std::uint32_t I2c::read(std::uint32_t offset, unsigned /*size*/) {
    if (!clocked()) {
        report(ReportKind::NotHonoured, " read at offset " + reg::hex32(offset) + " with its clock off");
        return 0;
    }
    try_start();
    switch (offset) {
    case SR1::offset:
        sr1_seen_ = regs_->sr1.raw;
        return regs_->sr1.raw;
    case SR2::offset: {
        const std::uint32_t v = peek(offset);
        read_sr2();
        return v;
    }
    case DR::offset: return read_dr();
    case CR1::offset:
    case CR2::offset:
    case OAR1::offset:
    case OAR2::offset:
    case CCR::offset:
    case TRISE::offset:
    case FLTR::offset: return peek(offset);
    default:
        report(ReportKind::NotHonoured, " read at offset " + reg::hex32(offset) + ", which is no register");
        return 0;
    }
}

std::uint32_t I2c::peek(std::uint32_t offset) const {
    const Registers &r = *regs_;
    switch (offset) {
    case CR1::offset: return r.cr1.raw;
    case CR2::offset: return r.cr2.raw;
    case OAR1::offset: return r.oar1.raw;
    case OAR2::offset: return r.oar2.raw;
    case DR::offset: return r.dr.raw;
    case SR1::offset: return r.sr1.raw;
    case SR2::offset: {
        // BUSY: SDA or SCL seen low, until a STOP (RM0390 24.6.7); kept up to
        // date whatever PE is.
        Value<SR2> v = r.sr2;
        BUSY::set(v, busy_ || bus_.busy() || !scl_line_ || !sda_line_);
        return v.raw;
    }
    case CCR::offset: return r.ccr.raw;
    case TRISE::offset: return r.trise.raw;
    case FLTR::offset: return r.fltr.raw;
    default: return 0;
    }
}

bool I2c::read_is_stable(std::uint32_t offset) const {
    if (!clocked()) return false;
    switch (offset) {
    // Flags change only at the end of a condition or byte, or by accesses.
    case SR1::offset: return sr1_seen_ == regs_->sr1.raw;
    case SR2::offset: return !(ADDR::get(regs_->sr1) && sr1_seen_ && (*sr1_seen_ & ADDR::mask));
    case DR::offset: return false;
    case CR1::offset:
    case CR2::offset:
    case OAR1::offset:
    case OAR2::offset:
    case CCR::offset:
    case TRISE::offset:
    case FLTR::offset: return true;
    default: return false;
    }
}

void I2c::write(std::uint32_t offset, std::uint32_t value, unsigned /*size*/) {
    if (!clocked()) {
        report(ReportKind::NotHonoured,
               " write of " + reg::hex32(value) + " at offset " + reg::hex32(offset) + " with its clock off");
        return;
    }
    Registers &r = *regs_;
    if (SWRST::get(r.cr1) && offset != CR1::offset) {
        report(ReportKind::NotHonoured, " write at offset " + reg::hex32(offset) + " while SWRST holds it in reset");
        return;
    }
    auto configure_only_disabled = [&](std::string_view reg_name) {
        if (PE::get(r.cr1))
            report(ReportKind::NotHonoured, "." + std::string(reg_name) + " written with PE set; configure it with PE clear");
    };
    switch (offset) {
    case CR1::offset: write_cr1(value); break;
    case CR2::offset: r.cr2 = reg::apply_write(r.cr2, value, soc_.reporter, config_.name); break;
    case OAR1::offset: r.oar1 = reg::apply_write(r.oar1, value, soc_.reporter, config_.name); break;
    case OAR2::offset: r.oar2 = reg::apply_write(r.oar2, value, soc_.reporter, config_.name); break;
    case DR::offset: write_dr(value); break;
    case SR1::offset:
        // Error flags are rc_w0; the event flags ignore writes. Ones in
        // reserved positions (`SR1 = ~AF`, the usual idiom) are ignored too.
        r.sr1.raw &= value | ~kErrorFlags;
        break;
    case SR2::offset: (void)reg::apply_write(r.sr2, value, soc_.reporter, config_.name); break;
    case CCR::offset:
        configure_only_disabled("CCR");
        r.ccr = reg::apply_write(r.ccr, value, soc_.reporter, config_.name);
        break;
    case TRISE::offset:
        configure_only_disabled("TRISE");
        r.trise = reg::apply_write(r.trise, value, soc_.reporter, config_.name);
        break;
    case FLTR::offset:
        configure_only_disabled("FLTR");
        r.fltr = reg::apply_write(r.fltr, value, soc_.reporter, config_.name);
        break;
    default:
        report(ReportKind::NotHonoured,
               " write of " + reg::hex32(value) + " at offset " + reg::hex32(offset) + ", which is no register");
        break;
    }
    try_start();
    update_irq();
}

void I2c::write_cr1(std::uint32_t value) {
    Registers &r = *regs_;
    const Value<CR1> old = r.cr1;
    Value<CR1> next = reg::apply_write(old, value, soc_.reporter, config_.name);
    if (SWRST::get(next)) {
        software_reset(); // registers and state, not the bus
        return;
    }
    if (SWRST::get(old)) {
        // Leaving reset: the rest of this write takes effect on fresh registers.
        r.cr1 = Value<CR1>{};
    }
    if (PE::get(r.cr1) && !PE::get(next)) {
        // In master mode PE must stay set until the end of the communication
        // (RM0390 24.6.1); a START still waiting for the bus is no communication.
        if (phase_ != Phase::Idle && phase_ != Phase::StartWait)
            report(ReportKind::NotHonoured, ".CR1: PE cleared during a transfer");
        disable();
    }
    if (!PE::get(next)) {
        // START, STOP and ACK are cleared by hardware while PE = 0. Only a
        // new request is lost: a pending START or STOP written back as read
        // by the write that clears PE is simply dropped.
        if (START::get(next) && !START::get(old)) report(ReportKind::NotHonoured, ".CR1: START set with PE clear");
        if (STOP::get(next) && !STOP::get(old)) report(ReportKind::NotHonoured, ".CR1: STOP set with PE clear");
        START::set(next, 0);
        STOP::set(next, 0);
        ACK::set(next, 0);
    }
    const bool start_rise = START::get(next) && !START::get(r.cr1);
    const bool start_fall = !START::get(next) && START::get(r.cr1);
    const bool stop_rise = STOP::get(next) && !STOP::get(r.cr1);
    r.cr1 = next;
    if (start_fall && phase_ == Phase::StartWait) phase_ = Phase::Idle; // withdrawn before it went out
    if (start_rise) request_start();
    if (stop_rise) request_stop();
}

void I2c::write_dr(std::uint32_t value) {
    Registers &r = *regs_;
    r.dr = reg::apply_write(r.dr, value, soc_.reporter, config_.name);
    switch (phase_) {
    case Phase::SbHold:
        if (!(sr1_seen_ && (*sr1_seen_ & SB::mask))) {
            report(ReportKind::NotHonoured, ".DR written while SB is set without reading SR1 first; no address goes out");
            return;
        }
        // SR1 read then DR write: SB clears and the address byte goes out.
        SB::set(r.sr1, 0);
        sr1_seen_.reset();
        shift_ = static_cast<std::uint8_t>(DATA::get(r.dr));
        phase_ = Phase::Address;
        wire_start_ = soc_.events.now();
        bus_connected_ = routed();
        schedule(kBitsPerByte * bit_time(), &I2c::address_done);
        return;
    case Phase::AddrHold:
    case Phase::TxByte:
    case Phase::TxHold:
        if (!TRA::get(r.sr2)) break;
        if (!TXE::get(r.sr1)) report(ReportKind::NotHonoured, ".DR written with TxE clear: the waiting byte is overwritten");
        TXE::set(r.sr1, 0);
        if (sr1_seen_ && (*sr1_seen_ & BTF::mask)) BTF::set(r.sr1, 0);
        sr1_seen_.reset();
        if (phase_ == Phase::TxHold) begin_tx_byte();
        return;
    default: break;
    }
    report(ReportKind::NotHonoured, ".DR written with no byte to transmit (not master transmitter)");
}

std::uint32_t I2c::read_dr() {
    Registers &r = *regs_;
    const std::uint32_t value = r.dr.raw;
    if (!RXNE::get(r.sr1)) {
        report(ReportKind::NotHonoured, ".DR read with RxNE clear");
        return value;
    }
    sr1_seen_.reset();
    if (shift_full_) {
        // The byte held in the shift register moves up; SCL is released.
        DATA::set(r.dr, shift_);
        shift_full_ = false;
        BTF::set(r.sr1, 0);
        if (phase_ == Phase::RxHold) {
            if (last_ack_)
                begin_rx_byte();
            else
                phase_ = Phase::NackHold;
        }
    } else {
        RXNE::set(r.sr1, 0);
    }
    update_irq();
    return value;
}

// SR1 read then SR2 read clears ADDR; the master then goes on (RM0390 24.3.3,
// EV6).
void I2c::read_sr2() {
    Registers &r = *regs_;
    if (!ADDR::get(r.sr1) || !(sr1_seen_ && (*sr1_seen_ & ADDR::mask))) return;
    ADDR::set(r.sr1, 0);
    sr1_seen_.reset();
    if (phase_ != Phase::AddrHold) return; // a STOP already ended the transfer
    if (TRA::get(r.sr2)) {
        phase_ = Phase::TxHold;
        if (after_byte()) return;
        if (!TXE::get(r.sr1)) begin_tx_byte();
    } else {
        begin_rx_byte(); // a pending STOP or START follows this byte
    }
    update_irq();
}

// ---- conditions and bytes ----------------------------------------------------

void I2c::request_start() {
    switch (phase_) {
    case Phase::Idle:
        if (!configuration_usable()) {
            START::set(regs_->cr1, 0);
            return;
        }
        phase_ = Phase::StartWait;
        unrouted_reported_ = false;
        try_start();
        return;
    case Phase::Address:
    case Phase::TxByte:
    case Phase::RxByte:
    case Phase::AddrHold:
    case Phase::Starting:
    case Phase::Stopping: start_pending_ = true; return;
    case Phase::TxHold:
    case Phase::RxHold:
    case Phase::NackHold: begin_start(true); return;
    case Phase::StartWait:
    case Phase::SbHold: return;
    }
}

// STOP goes out after the byte or condition on the wire; from a hold, at once.
void I2c::request_stop() {
    switch (phase_) {
    case Phase::Idle:
    case Phase::StartWait: STOP::set(regs_->cr1, 0); return; // not master: nothing to stop
    case Phase::Starting:
    case Phase::Address:
    case Phase::TxByte:
    case Phase::RxByte: stop_pending_ = true; return;
    case Phase::AddrHold:
        if (TRA::get(regs_->sr2)) {
            begin_stop();
        } else {
            stop_pending_ = true; // after the first byte, which starts when ADDR is cleared
        }
        return;
    case Phase::SbHold:
    case Phase::TxHold:
    case Phase::RxHold:
    case Phase::NackHold: begin_stop(); return;
    case Phase::Stopping: return;
    }
}

// A START waits for a free bus (RM0390 24.3.3) and, here, for routed pins.
void I2c::try_start() {
    if (phase_ != Phase::StartWait) return;
    if (!routed()) {
        if (!unrouted_reported_)
            report(ReportKind::NotHonoured, ": START with SCL/SDA not routed to the bus (PB" +
                                                std::to_string(config_.scl_pin) + "/PB" + std::to_string(config_.sda_pin) +
                                                " not AF" + std::to_string(config_.alternate) + " open-drain); SB never comes");
        unrouted_reported_ = true;
        return;
    }
    if (bus_.busy() || !scl_line_ || !sda_line_) return;
    begin_start(false);
}

void I2c::begin_start(bool repeated) {
    Registers &r = *regs_;
    phase_ = Phase::Starting;
    busy_ = true;
    bus_connected_ = routed();
    TXE::set(r.sr1, 0); // TxE and BTF are cleared by a START
    BTF::set(r.sr1, 0);
    wire_start_ = soc_.events.now();
    schedule(repeated ? bit_time() : high_time(), &I2c::start_done);
}

void I2c::start_done() {
    Registers &r = *regs_;
    if (bus_connected_) bus_.start(wire_start_, soc_.events.now());
    SB::set(r.sr1, 1);
    MSL::set(r.sr2, 1);
    START::set(r.cr1, 0); // cleared by hardware once the START is sent
    phase_ = Phase::SbHold;
    after_byte();
}

void I2c::address_done() {
    Registers &r = *regs_;
    const Nanos now = soc_.events.now();
    const bool ack = bus_connected_ && bus_.address(shift_, wire_start_, now);
    if (ack) {
        ADDR::set(r.sr1, 1);
        const bool transmitter = (shift_ & 1u) == 0;
        TRA::set(r.sr2, transmitter);
        if (transmitter) TXE::set(r.sr1, 1); // DR empty, nothing in the shift register
        phase_ = Phase::AddrHold;
    } else {
        AF::set(r.sr1, 1);
        phase_ = Phase::NackHold;
    }
    after_byte();
}

void I2c::begin_tx_byte() {
    Registers &r = *regs_;
    shift_ = static_cast<std::uint8_t>(DATA::get(r.dr));
    TXE::set(r.sr1, 1); // the shift register took the byte; DR is free again
    BTF::set(r.sr1, 0);
    phase_ = Phase::TxByte;
    wire_start_ = soc_.events.now();
    bus_connected_ = routed();
    schedule(kBitsPerByte * bit_time(), &I2c::tx_byte_done);
}

void I2c::tx_byte_done() {
    Registers &r = *regs_;
    const bool ack = bus_connected_ && bus_.write(shift_, wire_start_, soc_.events.now());
    if (!ack) {
        AF::set(r.sr1, 1);
        phase_ = Phase::NackHold;
        after_byte();
        return;
    }
    phase_ = Phase::TxHold;
    if (after_byte()) return;
    if (!TXE::get(r.sr1)) {
        begin_tx_byte();
    } else {
        BTF::set(r.sr1, 1); // byte sent, DR empty: SCL stretched
    }
}

void I2c::begin_rx_byte() {
    phase_ = Phase::RxByte;
    ack_at_start_ = ACK::get(regs_->cr1) != 0;
    wire_start_ = soc_.events.now();
    bus_connected_ = routed();
    schedule(kBitsPerByte * bit_time(), &I2c::rx_byte_done);
}

void I2c::rx_byte_done() {
    Registers &r = *regs_;
    // POS = 1: ACK set or cleared applies to the next byte, so this byte is
    // answered as ACK was when it began (RM0390 24.6.1, POS).
    const bool master_ack = POS::get(r.cr1) ? ack_at_start_ : ACK::get(r.cr1) != 0;
    // A released SDA reads as ones.
    const std::uint8_t byte = bus_connected_ ? bus_.read(master_ack, wire_start_, soc_.events.now()) : 0xFF;
    last_ack_ = master_ack;
    if (!RXNE::get(r.sr1)) {
        DATA::set(r.dr, byte);
        RXNE::set(r.sr1, 1);
    } else {
        shift_ = byte;
        shift_full_ = true;
        BTF::set(r.sr1, 1);
    }
    phase_ = shift_full_ ? Phase::RxHold : (master_ack ? Phase::RxByte : Phase::NackHold);
    if (after_byte()) return;
    if (phase_ == Phase::RxByte) begin_rx_byte();
}

bool I2c::after_byte() {
    if (start_pending_) {
        start_pending_ = false;
        begin_start(true);
        return true;
    }
    if (stop_pending_) {
        stop_pending_ = false;
        begin_stop();
        return true;
    }
    return false;
}

void I2c::begin_stop() {
    phase_ = Phase::Stopping;
    wire_start_ = soc_.events.now();
    schedule(bit_time(), &I2c::stop_done);
}

void I2c::stop_done() {
    Registers &r = *regs_;
    if (bus_connected_) bus_.stop(wire_start_, soc_.events.now());
    MSL::set(r.sr2, 0);
    TRA::set(r.sr2, 0);
    STOP::set(r.cr1, 0); // cleared by hardware when the STOP is detected
    TXE::set(r.sr1, 0);  // TxE and BTF are cleared by a STOP
    BTF::set(r.sr1, 0);
    busy_ = false;
    phase_ = Phase::Idle;
    if (start_pending_ || START::get(r.cr1)) {
        start_pending_ = false;
        phase_ = Phase::StartWait;
        try_start();
    }
}

void I2c::software_reset() {
    cancel_event();
    *regs_ = Registers{};
    SWRST::set(regs_->cr1, 1);
    phase_ = Phase::Idle;
    shift_full_ = false;
    busy_ = false; // the bus itself keeps whatever state the transfer left
    start_pending_ = stop_pending_ = false;
    sr1_seen_.reset();
}

// PE cleared: the interface stops where it is (on the chip, at the end of the
// current communication; the model does not wait).
void I2c::disable() {
    Registers &r = *regs_;
    cancel_event();
    phase_ = Phase::Idle;
    busy_ = false;
    shift_full_ = false;
    start_pending_ = stop_pending_ = false;
    for (auto mask : {SB::mask, ADDR::mask, BTF::mask, STOPF::mask, RXNE::mask, TXE::mask}) r.sr1.raw &= ~mask;
    MSL::set(r.sr2, 0);
    TRA::set(r.sr2, 0);
}

// ---- the lines as GPIO ------------------------------------------------------

// A target grabbing or letting go of SDA is seen on PB9 like any outside
// drive. The target lets go only while SCL is low, and what it grabs with SCL
// high is the rest of a byte, not a START: no condition is logged for it.
void I2c::target_sda(bool released) {
    target_drives_sda_ = true;
    port_b_.drive_input(config_.sda_pin, released);
    target_drives_sda_ = false;
}

void I2c::line_changed(int pin, bool level) {
    if (pin == config_.scl_pin) {
        const bool fell = scl_line_ && !level;
        scl_line_ = level;
        if (fell) bus_.scl_pulse(); // a holding target shifts its next bit out
    } else if (pin == config_.sda_pin) {
        const bool was = sda_line_;
        sda_line_ = level;
        // SDA moving while SCL is high is a START (falling) or a STOP (rising).
        if (scl_line_ && was != level && !target_drives_sda_) {
            const Nanos now = soc_.events.now();
            if (level)
                bus_.stop(now, now);
            else
                bus_.start(now, now);
        }
    } else {
        return;
    }
    try_start();
    update_irq();
}

void I2c::update_irq() {
    const Registers &r = *regs_;
    const bool buffer = ITBUFEN::get(r.cr2) && (TXE::get(r.sr1) || RXNE::get(r.sr1));
    const bool event = ITEVTEN::get(r.cr2) && (SB::get(r.sr1) || ADDR::get(r.sr1) || ADD10::get(r.sr1) ||
                                               STOPF::get(r.sr1) || BTF::get(r.sr1) || buffer);
    const bool error = ITERREN::get(r.cr2) && (r.sr1.raw & kErrorFlags) != 0;
    soc_.irqs.set_level(config_.event_irq, event);
    soc_.irqs.set_level(config_.error_irq, error);
}

} // namespace tolvenor::mcu
