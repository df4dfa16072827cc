// I2C model, register side: the register declarations, the bus accesses with
// the clearing sequences of RM0390 24.6.6-24.6.7 (SB: SR1 read then DR write;
// ADDR: SR1 read then SR2 read; BTF: SR1 read then DR access), SWRST holding
// every register but CR1 in reset, and the interrupt lines. What goes on the
// wire is in i2c_master.cpp.
#include "tolvenor/mcu/i2c.h"

#include <type_traits>

#include "peripherals/i2c_model.h"

namespace tolvenor::mcu {

using namespace i2c;

I2c::I2c(Soc &soc, devices::I2cBus &bus, GpioPort &port_b, Config config)
    : soc_(soc), bus_(bus), port_b_(port_b), config_(std::move(config)),
      regs_(std::make_unique<Registers>(config_.name, soc.reporter)) {
    use_bank(regs_->bank);
    declare_registers();
    reset();
    // The bench's pull-up resistors hold both lines high when nothing pulls them low.
    port_b_.drive_input(config_.scl_pin, true);
    port_b_.drive_input(config_.sda_pin, true);
    scl_line_ = port_b_.input_level(config_.scl_pin);
    sda_line_ = port_b_.input_level(config_.sda_pin);
    wiring_.push_back(port_b_.on_input_change([this](int pin, bool level) { line_changed(pin, level); }));
    follow_pins();
    wiring_.push_back(port_b_.on_config_change([this] { follow_pins(); }));
    wiring_.push_back(bus_.on_sda_change([this](bool released) { target_sda(released); }));
    if (!bus_.sda_released()) {
        target_sda(false);
    }
    // A target holding SCL low is seen on PB8; nothing the master does moves it.
    wiring_.push_back(bus_.on_scl_change([this](bool released) { port_b_.drive_input(config_.scl_pin, released); }));
    if (!bus_.scl_released()) {
        port_b_.drive_input(config_.scl_pin, false);
    }
}

I2c::~I2c() { cancel_event(); }

void I2c::declare_registers() {
    Registers &r = *regs_;
    mmio::RegisterBank &bank = r.bank;
    bank.gate(soc_.clocks, config_.gate);
    // A START waiting for the bus or for its pins goes out at the next access.
    bank.before_read([this] { try_start(); });
    const auto settle = [this] {
        try_start();
        update_irq();
    };
    bank.add<CR1>(r.cr1).write([this](Value<CR1> written) { write_cr1(written); }).after_write(settle);
    bank.add<CR2>(r.cr2).write([this](Value<CR2> written) { write_setting(regs_->cr2, written); }).after_write(settle);
    bank.add<OAR1>(r.oar1)
        .write([this](Value<OAR1> written) { write_setting(regs_->oar1, written); })
        .after_write(settle);
    bank.add<OAR2>(r.oar2)
        .write([this](Value<OAR2> written) { write_setting(regs_->oar2, written); })
        .after_write(settle);
    bank.add<DR>(r.dr)
        .on_read([this] { read_dr(); })
        .write([this](Value<DR> written) {
            if (!held_in_reset(DR::offset)) {
                write_dr(written);
            }
        })
        .after_write(settle);
    // Flags change only at the end of a condition or byte, or by accesses.
    bank.add<SR1>(r.sr1)
        .on_read([this] { regs_->sr1_seen = regs_->sr1; })
        .stable_when([this] { return regs_->sr1_seen && regs_->sr1_seen->raw == regs_->sr1.raw; })
        .write([this](Value<SR1> written) {
            // Error flags are rc_w0; the event flags ignore writes. Ones in
            // reserved positions (`SR1 = ~AF`, the usual idiom) are ignored too.
            if (!held_in_reset(SR1::offset)) {
                regs_->sr1.raw &= written.raw | ~kErrorFlags;
            }
        })
        .after_write(settle);
    bank.add<SR2>(r.sr2)
        .value([this] {
            // BUSY: SDA or SCL seen low, until a STOP (RM0390 24.6.7); kept up
            // to date whatever PE is.
            Value<SR2> v = regs_->sr2;
            BUSY::set(v, busy_ || bus_.busy() || !scl_line_ || !sda_line_);
            return v;
        })
        .on_read([this] { read_sr2(); })
        .stable_when([this] { return !(ADDR::get(regs_->sr1) && regs_->seen<ADDR>()); })
        .write([this](Value<SR2> written) {
            if (!held_in_reset(SR2::offset)) {
                (void)mmio::apply_write(regs_->sr2, written.raw, soc_.reporter, config_.name);
            }
        })
        .after_write(settle);
    bank.add<CCR>(r.ccr).write([this](Value<CCR> written) { write_setting(regs_->ccr, written); }).after_write(settle);
    bank.add<TRISE>(r.trise)
        .write([this](Value<TRISE> written) { write_setting(regs_->trise, written); })
        .after_write(settle);
    bank.add<FLTR>(r.fltr)
        .write([this](Value<FLTR> written) { write_setting(regs_->fltr, written); })
        .after_write(settle);
}

void I2c::reset() {
    cancel_event();
    BankedPeripheral::reset();
    regs_->sr1_seen.reset();
    clock_settings_checked_ = false;
    phase_ = Phase::Idle;
    wire_start_ = 0;
    shift_ = 0;
    shift_full_ = false;
    busy_ = false;
    bus_connected_ = false;
    ack_at_start_ = false;
    start_pending_ = false;
    stop_pending_ = false;
    disable_pending_ = false;
    unrouted_reported_ = false;
    update_irq();
}

void I2c::report(ReportKind kind, const std::string &what) { soc_.reporter.report(kind, config_.name + what); }

bool I2c::routed() const { return routed_; }

// Asked at every START and byte (and at every register access while a START
// waits), so decided once per change of port B's configuration.
void I2c::follow_pins() {
    auto ok = [&](int pin) {
        const PinConfig c = port_b_.pin_config(pin);
        return c.mode == PinMode::Alternate && c.alternate == config_.alternate && c.open_drain;
    };
    routed_ = ok(config_.scl_pin) && ok(config_.sda_pin);
}

// ---- register access -------------------------------------------------------

// While SWRST is set the registers other than CR1 stay at their reset values.
bool I2c::held_in_reset(std::uint32_t offset) {
    if (!SWRST::get(regs_->cr1)) {
        return false;
    }
    report(ReportKind::NotHonoured, " write at offset " + mmio::hex32(offset) + " while SWRST holds it in reset");
    return true;
}

// CR2, OAR1, OAR2 and the timing registers; the timing ones are programmed
// with PE clear (RM0390 24.3.3).
template <typename Reg>
void I2c::write_setting(Value<Reg> &stored, Value<Reg> written) {
    if (held_in_reset(Reg::offset)) {
        return;
    }
    clock_settings_checked_ = false;
    constexpr bool timing = std::is_same_v<Reg, CCR> || std::is_same_v<Reg, TRISE> || std::is_same_v<Reg, FLTR>;
    if (timing && PE::get(regs_->cr1)) {
        report(ReportKind::NotHonoured,
               "." + std::string(Reg::name) + " written with PE set; configure it with PE clear");
    }
    stored = mmio::apply_write(stored, written.raw, soc_.reporter, config_.name);
}

void I2c::write_cr1(Value<CR1> written) {
    Registers &r = *regs_;
    const Value<CR1> old = r.cr1;
    Value<CR1> next = mmio::apply_write(old, written.raw, soc_.reporter, config_.name);
    if (SWRST::get(next)) {
        software_reset(); // registers and state, not the bus
        return;
    }
    if (SWRST::get(old)) {
        // Leaving reset: the rest of this write takes effect on fresh registers.
        r.cr1 = Value<CR1>{};
    }
    // No write to CR1 while START or STOP is set: it may set a second request
    // (RM0390 24.6.1, note). Clearing PE is the exception, it drops both.
    if ((START::get(r.cr1) || STOP::get(r.cr1)) && PE::get(next)) {
        report(ReportKind::NotHonoured, std::string(".CR1 written while a ") + (START::get(r.cr1) ? "START" : "STOP") +
                                            " request is pending; it may be sent twice");
    }
    if (PE::get(r.cr1) && !PE::get(next)) {
        // In master mode PE must stay set until the end of the communication
        // (RM0390 24.6.1); cleared earlier, the interface goes off only when
        // it ends. A START still waiting for the bus is no communication.
        if (phase_ != Phase::Idle && phase_ != Phase::StartWait) {
            report(ReportKind::NotHonoured,
                   ".CR1: PE cleared during a transfer; it takes effect when the transfer ends");
            disable_pending_ = true;
        } else {
            disable();
        }
    }
    if (PE::get(next)) {
        disable_pending_ = false;
    }
    if (!PE::get(next)) {
        // START, STOP and ACK are cleared by hardware while PE = 0. Only a
        // new request is lost: a pending START or STOP written back as read
        // by the write that clears PE is simply dropped.
        if (START::get(next) && !START::get(old)) {
            report(ReportKind::NotHonoured, ".CR1: START set with PE clear");
        }
        if (STOP::get(next) && !STOP::get(old)) {
            report(ReportKind::NotHonoured, ".CR1: STOP set with PE clear");
        }
        START::set(next, 0);
        STOP::set(next, 0);
        ACK::set(next, 0);
    }
    const bool start_rise = START::get(next) && !START::get(r.cr1);
    const bool start_fall = !START::get(next) && START::get(r.cr1);
    const bool stop_rise = STOP::get(next) && !STOP::get(r.cr1);
    r.cr1 = next;
    if (start_fall && phase_ == Phase::StartWait) {
        phase_ = Phase::Idle; // withdrawn before it went out
    }
    if (start_rise) {
        request_start();
    }
    if (stop_rise) {
        request_stop();
    }
}

void I2c::write_dr(Value<DR> written) {
    Registers &r = *regs_;
    r.dr = mmio::apply_write(r.dr, written.raw, soc_.reporter, config_.name);
    switch (phase_) {
    case Phase::SbHold:
        if (!r.seen<SB>()) {
            report(ReportKind::NotHonoured,
                   ".DR written while SB is set without reading SR1 first; no address goes out");
            return;
        }
        // SR1 read then DR write: SB clears and the address byte goes out.
        SB::set(r.sr1, 0);
        r.sr1_seen.reset();
        begin_address();
        return;
    case Phase::AddrHold:
    case Phase::TxByte:
    case Phase::TxHold:
        if (!TRA::get(r.sr2)) {
            break;
        }
        if (!TXE::get(r.sr1)) {
            report(ReportKind::NotHonoured, ".DR written with TxE clear: the waiting byte is overwritten");
        }
        TXE::set(r.sr1, 0);
        if (r.seen<BTF>()) {
            BTF::set(r.sr1, 0);
        }
        r.sr1_seen.reset();
        if (phase_ == Phase::TxHold) {
            begin_tx_byte();
        }
        return;
    default: break;
    }
    report(ReportKind::NotHonoured, ".DR written with no byte to transmit (not master transmitter)");
}

// The value read is DR as it was; then RxNE clears, or the byte waiting in
// the shift register moves up. BTF clears, and SCL is let go, only after an
// SR1 read that saw it (RM0390 24.6.6).
void I2c::read_dr() {
    Registers &r = *regs_;
    if (!RXNE::get(r.sr1)) {
        report(ReportKind::NotHonoured, ".DR read with RxNE clear");
        return;
    }
    const bool btf = BTF::get(r.sr1) != 0;
    const bool btf_seen = r.seen<BTF>();
    r.sr1_seen.reset();
    if (shift_full_) {
        take_held_byte();
    } else {
        RXNE::set(r.sr1, 0);
    }
    if (btf && btf_seen) {
        BTF::set(r.sr1, 0);
        if (phase_ == Phase::RxHold) {
            begin_rx_byte();
        }
    } else if (btf) {
        report(ReportKind::NotHonoured, ".DR read with BTF set without reading SR1 first; BTF stays and SCL stays low");
    }
    update_irq();
}

// SR1 read then SR2 read clears ADDR; the master then goes on (RM0390 24.3.3,
// EV6).
void I2c::read_sr2() {
    Registers &r = *regs_;
    if (!ADDR::get(r.sr1) || !r.seen<ADDR>()) {
        return;
    }
    ADDR::set(r.sr1, 0);
    r.sr1_seen.reset();
    if (phase_ != Phase::AddrHold) {
        return; // a STOP already ended the transfer
    }
    if (TRA::get(r.sr2)) {
        phase_ = Phase::TxHold;
        if (after_byte()) {
            return;
        }
        if (!TXE::get(r.sr1)) {
            begin_tx_byte();
        }
    } else {
        begin_rx_byte(); // a pending STOP or START follows this byte
    }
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
