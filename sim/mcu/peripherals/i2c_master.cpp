// I2C model, master side (RM0390 24.3.3). Each condition and byte on the wire
// is one event; between them the master holds SCL low and waits for
// software, as the chip does, except the receiver, which clocks in bytes
// until a STOP or START is requested and stops only at BTF. Bit timing: standard mode T_low = T_high =
// CCR × T_PCLK1; fast mode 1:2 (DUTY 0) or 9:16 (DUTY 1) (RM0390 24.6.8).
// Conditions, timed by the peripheral from the same clock (datasheet, I2C
// characteristics: t_SU;STA, t_HD;STA >= 4.7/4 us, t_SU;STO >= 4 us, t_BUF
// >= 4.7 us in standard mode): START from an idle bus takes T_high (SDA falls,
// then SCL); a repeated START takes T_low + 2 T_high (SCL low with SDA let
// go, SCL high for the set-up, SDA low for the hold); a STOP one SCL period
// (T_low + T_high). After a STOP on the bus, made by anyone, a START waits
// T_low more (the bus-free time).
// The registers and their clearing sequences are in i2c.cpp.
#include "peripherals/i2c_model.h"

namespace tolvenor::mcu {

using namespace i2c;

namespace {

constexpr unsigned kBitsPerByte = 9; // eight data bits and the acknowledge
constexpr unsigned kFreqMinMHz = 2, kFreqMaxMHz = 50;

} // namespace

// ---- timing ------------------------------------------------------------------

// From PCLK1 as it is when each bus phase is scheduled: a phase under way
// keeps its timing, so the I2C needs no notice from the clock tree.
Nanos I2c::cycles_to_ns(std::uint64_t cycles) const {
    const std::uint64_t pclk = soc_.clocks.pclk1_hz();
    if (pclk == 0) {
        return 0;
    }
    return (cycles * 1'000'000'000ULL + pclk / 2) / pclk;
}

Nanos I2c::low_time() const {
    const std::uint64_t ccr = CCR_VALUE::get(regs_->ccr);
    if (!F_S::get(regs_->ccr)) {
        return cycles_to_ns(ccr);
    }
    return cycles_to_ns(DUTY::get(regs_->ccr) ? 16 * ccr : 2 * ccr);
}

Nanos I2c::high_time() const {
    const std::uint64_t ccr = CCR_VALUE::get(regs_->ccr);
    return cycles_to_ns(F_S::get(regs_->ccr) && DUTY::get(regs_->ccr) ? 9 * ccr : ccr);
}

Nanos I2c::bit_time() const { return low_time() + high_time(); }

Nanos I2c::repeated_start_time() const { return low_time() + 2 * high_time(); }

// What a START needs before the peripheral can clock the bus (RM0390 24.3.3:
// FREQ, CCR, TRISE programmed with PE clear).
bool I2c::configuration_usable() {
    const unsigned freq = FREQ::get(regs_->cr2);
    const std::uint32_t ccr = CCR_VALUE::get(regs_->ccr);
    const unsigned ccr_min = F_S::get(regs_->ccr) && DUTY::get(regs_->ccr) ? 1 : 4;
    if (freq < kFreqMinMHz || freq > kFreqMaxMHz) {
        report(ReportKind::NotHonoured, ".CR2.FREQ " + std::to_string(freq) + " is outside 2..50 MHz");
    } else {
        check_clock_settings(freq);
    }
    if (ccr < ccr_min) {
        report(ReportKind::NotHonoured,
               ".CCR " + std::to_string(ccr) + " is below its minimum " + std::to_string(ccr_min));
        return ccr != 0 && bit_time() != 0;
    }
    return bit_time() != 0;
}

// FREQ is the APB1 clock in MHz, from which the peripheral times data set-up
// and hold; TRISE is the longest SCL rise in PCLK1 periods plus one: 1000 ns
// in standard mode, 300 ns in fast mode (RM0390 24.6.2, 24.6.9). Checked once
// per setting, at the first START that uses it.
void I2c::check_clock_settings(unsigned freq) {
    if (clock_settings_checked_) {
        return;
    }
    clock_settings_checked_ = true;
    const std::uint64_t pclk_mhz = soc_.clocks.pclk1_hz() / 1'000'000;
    if (freq != pclk_mhz) {
        report(ReportKind::NotHonoured, ".CR2.FREQ " + std::to_string(freq) + " MHz disagrees with PCLK1 at " +
                                            std::to_string(pclk_mhz) + " MHz");
    }
    const unsigned rise_ns = F_S::get(regs_->ccr) ? 300 : 1000;
    const unsigned trise = freq * rise_ns / 1000 + 1;
    const unsigned programmed = TRISE_VALUE::get(regs_->trise);
    if (programmed != trise) {
        report(ReportKind::NotHonoured, ".TRISE " + std::to_string(programmed) + " disagrees with FREQ " +
                                            std::to_string(freq) + " MHz: " + std::to_string(rise_ns) +
                                            " ns of rise time is " + std::to_string(trise));
    }
}

void I2c::schedule(Nanos duration, void (I2c::*done)()) {
    cancel_event();
    event_done_ = done;
    event_ = soc_.events.schedule_in(duration, [this] {
        event_.reset();
        (this->*event_done_)();
        update_irq();
    });
}

void I2c::cancel_event() {
    if (event_) {
        soc_.events.cancel(*event_);
    }
    event_.reset();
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
    if (phase_ != Phase::StartWait) {
        return;
    }
    if (!routed()) {
        if (!unrouted_reported_) {
            report(ReportKind::NotHonoured, ": START with SCL/SDA not routed to the bus (PB" +
                                                std::to_string(config_.scl_pin) + "/PB" +
                                                std::to_string(config_.sda_pin) + " not AF" +
                                                std::to_string(config_.alternate) + " open-drain); SB never comes");
        }
        unrouted_reported_ = true;
        return;
    }
    if (bus_.busy() || !scl_line_ || !sda_line_) {
        return;
    }
    if (const Nanos now = soc_.events.now(); now < bus_free_at_) {
        if (!event_) {
            schedule(bus_free_at_ - now, &I2c::try_start);
        }
        return;
    }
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
    schedule(repeated ? repeated_start_time() : high_time(), &I2c::start_done);
}

void I2c::start_done() {
    Registers &r = *regs_;
    if (bus_connected_) {
        bus_.start(wire_start_, soc_.events.now());
    }
    SB::set(r.sr1, 1);
    MSL::set(r.sr2, 1);
    START::set(r.cr1, 0); // cleared by hardware once the START is sent
    phase_ = Phase::SbHold;
    after_byte();
}

// A byte (address or data) goes on the wire for nine bit times.
void I2c::begin_byte(Phase phase, void (I2c::*done)()) {
    phase_ = phase;
    wire_start_ = soc_.events.now();
    bus_connected_ = routed();
    schedule(kBitsPerByte * bit_time(), done);
}

// SB cleared by SR1 read then DR write: the address byte in DR goes out.
void I2c::begin_address() {
    shift_ = static_cast<std::uint8_t>(DATA::get(regs_->dr));
    begin_byte(Phase::Address, &I2c::address_done);
}

void I2c::address_done() {
    Registers &r = *regs_;
    const Nanos now = soc_.events.now();
    const bool ack = bus_connected_ && bus_.address(shift_, wire_start_, now);
    if (ack) {
        ADDR::set(r.sr1, 1);
        const bool transmitter = (shift_ & 1u) == 0;
        TRA::set(r.sr2, transmitter);
        if (transmitter) {
            TXE::set(r.sr1, 1); // DR empty, nothing in the shift register
        }
        phase_ = Phase::AddrHold;
    } else {
        AF::set(r.sr1, 1);
        phase_ = Phase::NackHold;
    }
    after_byte();
}

// ---- master transmitter ------------------------------------------------------

void I2c::begin_tx_byte() {
    Registers &r = *regs_;
    shift_ = static_cast<std::uint8_t>(DATA::get(r.dr));
    TXE::set(r.sr1, 1); // the shift register took the byte; DR is free again
    BTF::set(r.sr1, 0);
    begin_byte(Phase::TxByte, &I2c::tx_byte_done);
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
    if (after_byte()) {
        return;
    }
    if (!TXE::get(r.sr1)) {
        begin_tx_byte();
    } else {
        BTF::set(r.sr1, 1); // byte sent, DR empty: SCL stretched
    }
}

// ---- master receiver ---------------------------------------------------------

void I2c::begin_rx_byte() {
    ack_at_start_ = ACK::get(regs_->cr1) != 0;
    begin_byte(Phase::RxByte, &I2c::rx_byte_done);
}

void I2c::rx_byte_done() {
    Registers &r = *regs_;
    // POS = 1: ACK set or cleared applies to the next byte, so this byte is
    // answered as ACK was when it began (RM0390 24.6.1, POS).
    const bool master_ack = POS::get(r.cr1) ? ack_at_start_ : ACK::get(r.cr1) != 0;
    // A released SDA reads as ones.
    const std::uint8_t byte = bus_connected_ ? bus_.read(master_ack, wire_start_, soc_.events.now()) : 0xFF;
    if (!RXNE::get(r.sr1)) {
        DATA::set(r.dr, byte);
        RXNE::set(r.sr1, 1);
    } else {
        shift_ = byte;
        shift_full_ = true;
        BTF::set(r.sr1, 1);
    }
    if (after_byte()) {
        return;
    }
    // Acknowledged or not, the receiver clocks in the next byte until a STOP
    // or START is requested; only BTF (DR unread and the shift register
    // full) stretches SCL (RM0390 24.3.3, master receiver).
    if (shift_full_) {
        phase_ = Phase::RxHold;
    } else {
        begin_rx_byte();
    }
}

// The byte waiting in the shift register moves up to DR.
void I2c::take_held_byte() {
    DATA::set(regs_->dr, shift_);
    shift_full_ = false;
}

// ---- ending a transfer -------------------------------------------------------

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
    if (bus_connected_ && !bus_.stop(wire_start_, soc_.events.now())) {
        report(ReportKind::NotHonoured,
               ": STOP not made, a target holds SDA low (it sends on after an acknowledged byte); the bus stays busy");
    } else {
        bus_free_at_ = soc_.events.now() + low_time();
    }
    MSL::set(r.sr2, 0);
    TRA::set(r.sr2, 0);
    STOP::set(r.cr1, 0); // cleared by hardware when the STOP is detected
    TXE::set(r.sr1, 0);  // TxE and BTF are cleared by a STOP
    BTF::set(r.sr1, 0);
    busy_ = false;
    phase_ = Phase::Idle;
    if (disable_pending_) {
        disable();
        return;
    }
    if (start_pending_ || START::get(r.cr1)) {
        start_pending_ = false;
        phase_ = Phase::StartWait;
        try_start();
    }
}

void I2c::software_reset() {
    cancel_event();
    regs_->bank.reset();
    regs_->sr1_seen.reset();
    SWRST::set(regs_->cr1, 1);
    clock_settings_checked_ = false;
    phase_ = Phase::Idle;
    shift_full_ = false;
    busy_ = false; // the bus itself keeps whatever state the transfer left
    start_pending_ = stop_pending_ = false;
    disable_pending_ = false;
}

// PE cleared with no communication going on, or at the end of the one that
// was (RM0390 24.6.1, PE).
void I2c::disable() {
    Registers &r = *regs_;
    cancel_event();
    phase_ = Phase::Idle;
    busy_ = false;
    shift_full_ = false;
    start_pending_ = stop_pending_ = false;
    disable_pending_ = false;
    for (auto mask : {SB::mask, ADDR::mask, BTF::mask, STOPF::mask, RXNE::mask, TXE::mask}) {
        r.sr1.raw &= ~mask;
    }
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
        const bool fell = scl_line_ && !level, rose = !scl_line_ && level;
        scl_line_ = level;
        if (fell) {
            bus_.scl_pulse(); // a holding target shifts its next bit out
        }
        if (rose) {
            bus_.scl_rise(sda_line_); // or reads the acknowledge
        }
    } else if (pin == config_.sda_pin) {
        const bool was = sda_line_;
        sda_line_ = level;
        // SDA moving while SCL is high is a START (falling) or a STOP (rising).
        if (scl_line_ && was != level && !target_drives_sda_) {
            const Nanos now = soc_.events.now();
            if (level) {
                if (bus_.stop(now, now)) {
                    bus_free_at_ = now + low_time();
                }
            } else {
                bus_.start(now, now);
            }
        }
    } else {
        return;
    }
    try_start();
    update_irq();
}

} // namespace tolvenor::mcu
