// The devices' EEPROM API suite through the simulated I2C1 peripheral: a
// small master in the test drives the model's registers the way RM0390
// 24.3.3 describes (SB, ADDR, TxE, BTF, RxNE and their clearing sequences),
// with the pins routed to the bus as the board routes them. The model must
// report nothing along the way.
#include <optional>

#include "eeprom_port.h"
#include "fixed_clock_soc_test.h"
#include "peripherals/gpio_registers.h"
#include "peripherals/i2c_registers.h"
#include "tolvenor/mcu/gpio.h"
#include "tolvenor/mcu/i2c.h"

namespace tolvenor::mcu {
namespace {

using namespace i2c;
using devices::Eeprom24;
using devices::I2cBus;
using devices::test::EepromPort;
using devices::test::PortBackend;
using devices::test::PortSetup;

// GPIOB: PB8/PB9 alternate function 4, open drain (RM0390 7.4).
constexpr std::uint32_t kGpioModer = gpio::MODER::offset, kGpioOtyper = gpio::OTYPER::offset,
                        kGpioAfrh = gpio::AFRH::offset;
constexpr std::uint32_t kModeAlternate = 2;
constexpr int kScl = 8, kSda = 9;
constexpr std::uint32_t kAf4 = 4;

// 100 kHz standard mode at PCLK1 = 42 MHz, as the firmware programs it.
constexpr std::uint32_t kFreqMhz = 42;
constexpr std::uint32_t kCcr = 210;
constexpr std::uint32_t kTrise = 43;

// No step of a transfer takes longer than this; past it the master gives up.
constexpr Nanos kStepLimit = 1'000'000;

class I2c1Port final : public EepromPort {
public:
    explicit I2c1Port(const PortSetup &setup)
        : chip_(events_, setup.pins, setup.write_cycle), address_(static_cast<std::uint8_t>(chip_.address() << 1)) {
        if (setup.present) {
            bus_.attach(chip_);
        }
        port_b_.write(kGpioAfrh, (kAf4 << 4 * (kScl - 8)) | (kAf4 << 4 * (kSda - 8)), 4);
        port_b_.write(kGpioOtyper, (1u << kScl) | (1u << kSda), 4);
        port_b_.write(kGpioModer, (kModeAlternate << 2 * kScl) | (kModeAlternate << 2 * kSda), 4);
        i2c_.write(CR2::offset, kFreqMhz, 4);
        i2c_.write(CCR::offset, kCcr, 4);
        i2c_.write(TRISE::offset, kTrise, 4);
        i2c_.write(CR1::offset, PE::mask, 4);
    }
    ~I2c1Port() override { EXPECT_TRUE(reporter_.entries.empty()) << reporter_.all(); }

    bool write(std::uint16_t address, std::span<const std::uint8_t> bytes) override {
        bool ok = begin(address_) && send_memory_address(address);
        for (std::size_t i = 0; ok && i < bytes.size(); ++i) {
            ok = send(bytes[i]);
        }
        if (ok) {
            ok = wait_for(BTF::mask); // the last byte is out and acknowledged
        }
        stop();
        return ok;
    }

    std::optional<std::vector<std::uint8_t>> read(std::uint16_t address, std::size_t count) override {
        if (!begin(address_) || !send_memory_address(address) || !wait_for(BTF::mask)) {
            stop();
            return std::nullopt;
        }
        if (count == 2) {
            set_cr1(POS::mask); // the NACK goes with the second byte
        }
        if (!begin(static_cast<std::uint8_t>(address_ | 1), count)) {
            stop();
            clear_cr1(POS::mask);
            return std::nullopt;
        }
        std::vector<std::uint8_t> bytes = receive(count);
        clear_cr1(POS::mask);
        if (bytes.size() != count) {
            return std::nullopt;
        }
        return bytes;
    }

    bool probe() override {
        const bool ack = begin(address_);
        stop();
        return ack;
    }

    void advance(Nanos delta) override { events_.advance_by(delta); }

private:
    EventQueue events_;
    testing::RecordingReporter reporter_;
    testing::RecordingIrqs irqs_;
    testing::FixedClocks clocks_;
    Soc soc_{events_, reporter_, clocks_, irqs_};
    GpioPort port_b_{soc_, 'B'};
    I2cBus bus_;
    Eeprom24 chip_;
    I2c i2c_{soc_, bus_, port_b_};
    std::uint8_t address_;

    std::uint32_t sr1() { return i2c_.read(SR1::offset, 4); }
    void set_cr1(std::uint32_t bits) { i2c_.write(CR1::offset, i2c_.peek(CR1::offset) | bits, 4); }
    void clear_cr1(std::uint32_t bits) { i2c_.write(CR1::offset, i2c_.peek(CR1::offset) & ~bits, 4); }
    void dr(std::uint8_t byte) { i2c_.write(DR::offset, byte, 4); }
    std::uint8_t dr() { return static_cast<std::uint8_t>(i2c_.read(DR::offset, 4)); }

    // Polls SR1 as firmware would, letting virtual time run to the model's
    // next event between polls. False on a NACK (AF) or when nothing comes.
    bool wait_for(std::uint32_t flag) {
        const Nanos limit = events_.now() + kStepLimit;
        for (;;) {
            const std::uint32_t status = sr1();
            if ((status & AF::mask) != 0) {
                return false;
            }
            if ((status & flag) != 0) {
                return true;
            }
            const auto next = events_.next_deadline();
            if (!next || *next > limit) {
                return false;
            }
            events_.advance_to(*next);
        }
    }

    // START (repeated when the bus is ours), the address byte, ADDR. ADDR is
    // cleared by reading SR1 then SR2. For a read of one byte ACK is cleared
    // before that and STOP set after it; for two (the caller has set POS)
    // ACK is cleared after it.
    bool begin(std::uint8_t address_byte, std::size_t read_count = 0) {
        set_cr1(START::mask | ACK::mask);
        if (!wait_for(SB::mask)) {
            return false;
        }
        dr(address_byte); // SR1 read, then DR written: clears SB
        if (!wait_for(ADDR::mask)) {
            return false;
        }
        if (read_count == 1) {
            clear_cr1(ACK::mask);
        }
        sr1();
        i2c_.read(SR2::offset, 4);
        if (read_count == 1) {
            set_cr1(STOP::mask);
        }
        if (read_count == 2) {
            clear_cr1(ACK::mask); // with POS: NACK for the byte after the one now coming
        }
        return true;
    }

    bool send(std::uint8_t byte) {
        if (!wait_for(TXE::mask)) {
            return false;
        }
        dr(byte);
        return true;
    }

    bool send_memory_address(std::uint16_t address) {
        return send(static_cast<std::uint8_t>(address >> 8)) && send(static_cast<std::uint8_t>(address & 0xFF));
    }

    // The three endings of RM0390 24.3.3 (master receiver): one byte (STOP
    // set with ADDR cleared), two (POS, both bytes taken at BTF), more (the
    // last three taken around two BTFs, ACK cleared before the last one).
    std::vector<std::uint8_t> receive(std::size_t count) {
        std::vector<std::uint8_t> bytes;
        if (count == 1) {
            if (wait_for(RXNE::mask)) {
                bytes.push_back(dr());
            }
            wait_idle(); // no CR1 write (POS) while the STOP is pending
            return bytes;
        }
        while (count - bytes.size() > 3) {
            if (!wait_for(RXNE::mask)) {
                return bytes;
            }
            bytes.push_back(dr());
        }
        if (count > 2) {
            if (!wait_for(BTF::mask)) {
                return bytes;
            }
            clear_cr1(ACK::mask);
            bytes.push_back(dr());
        }
        if (!wait_for(BTF::mask)) {
            return bytes;
        }
        set_cr1(STOP::mask);
        bytes.push_back(dr());
        bytes.push_back(dr());
        wait_idle();
        return bytes;
    }

    void stop() {
        // A STOP already requested is not requested twice (RM0390 24.6.1).
        const bool requested = (i2c_.peek(CR1::offset) & STOP::mask) != 0;
        if ((i2c_.peek(SR2::offset) & MSL::mask) != 0 && !requested) {
            set_cr1(STOP::mask);
        }
        if ((i2c_.peek(SR1::offset) & AF::mask) != 0) {
            i2c_.write(SR1::offset, i2c_.peek(SR1::offset) & ~AF::mask, 4);
        }
        wait_idle();
    }

    // Until the STOP is on the bus and the peripheral has left master mode.
    void wait_idle() {
        const Nanos limit = events_.now() + kStepLimit;
        while ((i2c_.peek(SR2::offset) & MSL::mask) != 0 && events_.now() < limit) {
            const auto next = events_.next_deadline();
            if (!next) {
                break;
            }
            events_.advance_to(*next);
        }
    }
};

PortBackend i2c1_backend() {
    return {"I2c1Registers", [](const PortSetup &setup) { return std::make_unique<I2c1Port>(setup); }};
}

} // namespace
} // namespace tolvenor::mcu

namespace tolvenor::devices::test {
INSTANTIATE_TEST_SUITE_P(I2c1Registers, EepromApi, ::testing::Values(mcu::i2c1_backend()), backend_name);
} // namespace tolvenor::devices::test
