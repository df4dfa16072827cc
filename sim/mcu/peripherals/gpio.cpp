// GPIO port model (RM0390, section 7). The IDR is derived from the pins'
// configuration, the output latch and what the board drives from outside.
#include "tolvenor/mcu/gpio.h"

#include <stdexcept>

#include "peripherals/gpio_registers.h"
#include "registers/register_bank.h"

namespace tolvenor::mcu {

namespace gpio {
struct PortReset {
    std::uint32_t moder, ospeedr, pupdr;
};
constexpr PortReset port_reset(char port) {
    switch (port) {
    case 'A': return {0xA8000000, 0x0C000000, 0x64000000};
    case 'B': return {0x00000280, 0x000000C0, 0x00000100};
    default: return {0, 0, 0};
    }
}

constexpr unsigned two_bits(std::uint32_t raw, int pin) { return (raw >> (2 * pin)) & 3u; }
} // namespace gpio

using namespace gpio;

struct GpioPort::Registers {
    // RM0390 7.4: the GPIO registers take byte, half-word and word accesses.
    Registers(const std::string &name, Reporter &reporter) : bank(name, reporter, mmio::Sizes::Any) {}
    mmio::Value<MODER> moder;
    mmio::Value<OTYPER> otyper;
    mmio::Value<OSPEEDR> ospeedr;
    mmio::Value<PUPDR> pupdr;
    mmio::Value<ODR> odr; // IDR is idr_, BSRR stores nothing
    mmio::Value<LCKR> lckr;
    mmio::Value<AFRL> afrl;
    mmio::Value<AFRH> afrh;
    mmio::RegisterBank bank;
};

namespace {
ClockGate gate_of(char port) { return static_cast<ClockGate>(static_cast<int>(ClockGate::GPIOA) + (port - 'A')); }

// The board-side calls name pins by number; a wrong one is a wiring bug of the simulator.
int checked(int pin) {
    if (pin < 0 || pin > 15) {
        throw std::out_of_range("GPIO pin " + std::to_string(pin) + " (0..15)");
    }
    return pin;
}
} // namespace

// No read has a side effect, and a register changes only on a write or on a
// level the board drives from an event, so every read is stable.
GpioPort::GpioPort(Soc &soc, char port)
    : soc_(soc), port_(port), name_(std::string("GPIO") + port),
      regs_(std::make_unique<Registers>(name_, soc.reporter)) {
    use_bank(regs_->bank);
    Registers &r = *regs_;
    mmio::RegisterBank &bank = r.bank;
    bank.gate(soc.clocks, gate_of(port)); // without its AHB clock the port does not answer
    const PortReset at_reset = port_reset(port);
    const auto pins = [this] { configured(); };
    bank.add<MODER>(r.moder).reset_value(at_reset.moder).after_write(pins);
    bank.add<OTYPER>(r.otyper).after_write(pins);
    bank.add<OSPEEDR>(r.ospeedr).reset_value(at_reset.ospeedr).after_write(pins);
    bank.add<PUPDR>(r.pupdr)
        .reset_value(at_reset.pupdr)
        .on_write([this](mmio::Value<PUPDR>, mmio::Value<PUPDR> &next) {
            for (int pin = 0; pin < 16; ++pin) {
                if (two_bits(next.raw, pin) == 3) {
                    soc_.reporter.report(ReportKind::NotHonoured, name_ + ".PUPDR: pin " + std::to_string(pin) +
                                                                      " set to the reserved value 11");
                }
            }
        })
        .after_write(pins);
    auto idr = bank.add<IDR>().value([this] { return mmio::Value<IDR>{idr_}; }).write([this](mmio::Value<IDR>) {
        soc_.reporter.report(ReportKind::NotHonoured, name_ + ".IDR: write to a read-only register");
    });
    bank.add<ODR>(r.odr).write([this, &r](mmio::Value<ODR> written) {
        set_odr(mmio::apply_write(r.odr, written.raw, soc_.reporter, name_).raw);
    });
    bank.add<BSRR>().write([this, &r](mmio::Value<BSRR> written) {
        // RM0390 7.4.7: when both BSx and BRx are set, BSx has priority.
        set_odr((r.odr.raw & ~BR::get(written)) | BS::get(written));
    });
    bank.add<LCKR>(r.lckr).after_write(pins);
    bank.add<AFRL>(r.afrl).after_write(pins);
    bank.add<AFRH>(r.afrh).after_write(pins);
    reset();
    // IDR resets to the pin levels (RM0390: 0x0000XXXX): here those the reset pulls give.
    idr.reset_value(idr_);
}

GpioPort::~GpioPort() = default;

std::uint32_t GpioPort::base() const { return 0x40020000u + 0x400u * static_cast<std::uint32_t>(port_ - 'A'); }

void GpioPort::reset() {
    BankedPeripheral::reset();
    configured();
}

void GpioPort::configured() {
    settle();
    configured_();
}

PinConfig GpioPort::pin_config(int pin) const {
    checked(pin);
    PinConfig c;
    c.mode = static_cast<PinMode>(two_bits(regs_->moder.raw, pin));
    c.open_drain = ((regs_->otyper.raw >> pin) & 1u) != 0;
    c.speed = static_cast<std::uint8_t>(two_bits(regs_->ospeedr.raw, pin));
    const unsigned pull = two_bits(regs_->pupdr.raw, pin);
    c.pull = pull == 1 ? PinPull::Up : pull == 2 ? PinPull::Down : PinPull::None;
    const std::uint32_t afr = pin < 8 ? regs_->afrl.raw : regs_->afrh.raw;
    c.alternate = static_cast<std::uint8_t>((afr >> (4 * (pin % 8))) & 0xFu);
    return c;
}

bool GpioPort::output_latch(int pin) const { return ((regs_->odr.raw >> checked(pin)) & 1u) != 0; }

bool GpioPort::input_level(int pin) const { return ((idr_ >> checked(pin)) & 1u) != 0; }

// RM0390 7.3: the input Schmitt trigger samples the pin in every mode but
// analog (which reads 0). A push-pull output shows its latch; an open-drain
// output drives only low and otherwise shows the line; an input or an
// alternate-function pin shows what drives it from outside, else its pull.
bool GpioPort::level_of(int pin) const {
    const PinConfig c = pin_config(pin);
    const bool outside = external_[pin] ? *external_[pin] : c.pull == PinPull::Up;
    switch (c.mode) {
    case PinMode::Analog: return false;
    case PinMode::Output:
        if (!c.open_drain) {
            return output_latch(pin);
        }
        return output_latch(pin) && outside;
    default: return outside;
    }
}

void GpioPort::settle() {
    std::uint32_t idr = 0;
    for (int pin = 0; pin < 16; ++pin) {
        if (level_of(pin)) {
            idr |= 1u << pin;
        }
    }
    const std::uint32_t changed = idr ^ idr_;
    idr_ = idr;
    for (int pin = 0; pin < 16; ++pin) {
        if ((changed >> pin) & 1u) {
            input_changed_(pin, ((idr >> pin) & 1u) != 0);
        }
    }
}

// The pins settle before anyone hears of the new latch, so a listener reads a consistent port.
void GpioPort::set_odr(std::uint32_t odr) {
    const std::uint32_t changed = (odr ^ regs_->odr.raw) & 0xFFFFu;
    regs_->odr.raw = odr & 0xFFFFu;
    settle();
    for (int pin = 0; pin < 16; ++pin) {
        if ((changed >> pin) & 1u) {
            output_changed_(pin, ((odr >> pin) & 1u) != 0);
        }
    }
}

void GpioPort::drive_input(int pin, bool level) {
    external_[checked(pin)] = level;
    settle();
}

devices::Subscription GpioPort::on_output_change(std::function<void(int, bool)> cb) {
    return output_changed_.subscribe(std::move(cb));
}
devices::Subscription GpioPort::on_input_change(std::function<void(int, bool)> cb) {
    return input_changed_.subscribe(std::move(cb));
}
devices::Subscription GpioPort::on_config_change(std::function<void()> cb) {
    return configured_.subscribe(std::move(cb));
}

} // namespace tolvenor::mcu
