// I2C model (RM0390, section 24), master mode: START and repeated START, the
// address byte with ACK or AF, transmitter and receiver data bytes with TxE,
// RxNE and BTF, ACK/POS, STOP, the clearing sequences of SB, ADDR and BTF,
// bit timing from CCR at PCLK1, the event and error interrupt lines. The
// bytes and conditions go to a devices::I2cBus with their times.
//
// The bus is wired to PB8 (SCL) and PB9 (SDA), as on the bench; the
// peripheral reaches it only while both pins are alternate function 4,
// open-drain. Unrouted, the peripheral never sees its own START on its
// inputs: SB never comes (the usual symptom of unconfigured pins).
// While the pins are general-purpose outputs their latches drive the lines:
// SDA falling or rising while SCL is high is passed to the bus as START or
// STOP (bus recovery by bit-banging), and each falling edge of SCL is a
// clock for a target that holds SDA low (I2cBus::hold_sda_low). IDR shows
// the lines, pulled up when released; SDA held by a target reads low, sets
// BUSY and keeps a START from going out. A target acknowledged after a byte
// it sent drives the next byte's bits on SDA: a STOP against a low SDA is not
// made and the bus stays busy (reported). Slave mode, SMBus, PEC, DMA and 10-bit addressing are not
// modelled (enabling them is reported).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tolvenor/devices/i2c_bus.h"
#include "tolvenor/mcu/banked_peripheral.h"
#include "tolvenor/mcu/gpio.h"
#include "tolvenor/mcu/register_info.h"

namespace tolvenor::mcu {

namespace mmio {
template <typename Reg>
struct Value;
}
namespace i2c {
struct CR1;
struct DR;
} // namespace i2c

class I2c final : public BankedPeripheral {
public:
    struct Config {
        std::string name;       // "I2C1"
        std::uint32_t base;     // 0x4000'5400
        int event_irq;          // 31
        int error_irq;          // 32
        ClockGate gate;         // ClockGate::I2C1
        int scl_pin;            // on port B: 8
        int sda_pin;            // 9
        std::uint8_t alternate; // AF4
    };
    static Config i2c1() { return {"I2C1", 0x4000'5400, 31, 32, ClockGate::I2C1, 8, 9, 4}; }

    I2c(Soc &soc, devices::I2cBus &bus, GpioPort &port_b, Config config = i2c1());
    ~I2c() override;

    // Both pins are alternate function `alternate`, open-drain.
    bool routed() const;
    // Durations at the programmed CCR and the current PCLK1 (0 if unusable).
    Nanos bit_time() const;

    // Peripheral
    std::string_view name() const override { return config_.name; }
    std::uint32_t base() const override { return config_.base; }
    std::uint32_t size() const override { return 0x400; }
    void reset() override;

private:
    // Where the master is. Wire phases end with an event; hold phases wait
    // for software with SCL stretched low.
    enum class Phase : std::uint8_t {
        Idle,      // not master
        StartWait, // START requested, not yet on the bus (bus busy, or pins unrouted)
        Starting,  // START or repeated START on the wire
        SbHold,    // SB set, waiting for the address in DR
        Address,   // address byte on the wire
        AddrHold,  // ADDR set, waiting for SR1 then SR2 reads
        TxByte,    // data byte on the wire, master transmitting
        TxHold,    // nothing to send: waiting for DR (BTF once a byte has gone)
        RxByte,    // data byte on the wire, master receiving
        RxHold,    // BTF: a byte in DR and one in the shift register
        NackHold,  // after a NACK: waiting for STOP or START
        Stopping,  // STOP on the wire
    };

    struct Registers; // typed values and their bank (i2c_model.h)

    Soc &soc_;
    devices::I2cBus &bus_;
    GpioPort &port_b_;
    Config config_;
    std::unique_ptr<Registers> regs_;

    Phase phase_ = Phase::Idle;
    std::optional<EventQueue::Id> event_;
    void (I2c::*event_done_)() = nullptr; // what the pending event completes (kept here: a
                                          // capture of `this` alone needs no allocation)
    Nanos wire_start_ = 0;                // when the condition or byte on the wire began
    Nanos bus_free_at_ = 0;               // the last STOP on the bus plus the bus-free time
    std::uint8_t shift_ = 0;              // byte on the wire, or received and held (BTF)
    bool shift_full_ = false;             // receiver: a received byte waits in the shift register
    bool busy_ = false;                   // own transfer between START and STOP
    bool bus_connected_ = false;          // the current transfer reaches the bus
    bool ack_at_start_ = false;           // ACK when the byte began (POS = 1 uses it)
    bool start_pending_ = false;          // repeated START after the current byte
    bool stop_pending_ = false;           // STOP after the current byte
    bool disable_pending_ = false;        // PE cleared during a transfer: off once it ends
    bool unrouted_reported_ = false;
    bool routed_ = false;                 // routed(), kept as port B's configuration changes
    bool clock_settings_checked_ = false; // FREQ against PCLK1, TRISE against FREQ
    // The lines as the pins show them (GPIO recovery).
    bool scl_line_ = true;
    bool sda_line_ = true;
    bool target_drives_sda_ = false; // the change now comes from a target, not our pins
    // PB8/PB9 and the bus lines, heard until this model is gone.
    std::vector<devices::Subscription> wiring_;

    void report(ReportKind kind, const std::string &what);
    void follow_pins();
    Nanos cycles_to_ns(std::uint64_t cycles) const;
    Nanos low_time() const;
    Nanos high_time() const;
    Nanos repeated_start_time() const;
    bool configuration_usable();
    void check_clock_settings(unsigned freq);
    void schedule(Nanos duration, void (I2c::*done)());
    void cancel_event();

    // Register side (i2c.cpp).
    void declare_registers();
    bool held_in_reset(std::uint32_t offset);
    template <typename Reg>
    void write_setting(mmio::Value<Reg> &stored, mmio::Value<Reg> written);
    void write_cr1(mmio::Value<i2c::CR1> written);
    void write_dr(mmio::Value<i2c::DR> written);
    void read_dr(); // side effects of a DR read; the value is DR as it was
    void read_sr2();
    void update_irq();

    // Master side (i2c_master.cpp).

    void request_start();
    void request_stop();
    void try_start();
    void begin_start(bool repeated);
    void start_done();
    void begin_byte(Phase phase, void (I2c::*done)());
    void begin_address();
    void address_done();
    void begin_tx_byte();
    void tx_byte_done();
    void begin_rx_byte();
    void rx_byte_done();
    void take_held_byte();
    bool after_byte(); // a pending STOP or repeated START; true if one began
    void begin_stop();
    void stop_done();
    void software_reset();
    void disable();

    void line_changed(int pin, bool level);
    void target_sda(bool released);
};

} // namespace tolvenor::mcu
