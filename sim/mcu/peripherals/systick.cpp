#include "tolvenor/mcu/systick.h"

#include "peripherals/systick_registers.h"
#include "registers/register_bank.h"

namespace tolvenor::mcu {

using namespace systick;

struct SysTick::Registers {
    // ARMv7-M ARM B3.3: the SysTick registers are word-accessed.
    explicit Registers(Reporter &reporter) : bank("SysTick", reporter, mmio::Sizes::Word) {}
    mmio::Value<CTRL> ctrl;
    mmio::Value<LOAD> load;
    mmio::Value<CALIB> calib;
    mmio::RegisterBank bank;
};

SysTick::SysTick(EventQueue &events, Reporter &reporter, const ClockTree &clocks, Nvic &nvic)
    : events_(events), clocks_(clocks), nvic_(nvic), regs_(std::make_unique<Registers>(reporter)) {
    use_bank(regs_->bank);
    mmio::RegisterBank &bank = regs_->bank;
    // COUNTFLAG changes only at the scheduled zero; a read that clears it is not stable.
    bank.add<CTRL>(regs_->ctrl)
        .write([this](mmio::Value<CTRL> written) { write_ctrl(written.raw); })
        .on_read([this] { COUNTFLAG::set(regs_->ctrl, 0); })
        .stable_when([this] { return COUNTFLAG::get(regs_->ctrl) == 0; });
    bank.add<LOAD>(regs_->load).after_write([this] {
        if (enabled()) {
            restart(current_value());
        }
    });
    bank.add<VAL>()
        .value([this] {
            mmio::Value<VAL> v{0};
            CURRENT::set(v, current_value());
            return v;
        })
        .write([this](mmio::Value<VAL> written) {
            mmio::apply_write(mmio::Value<VAL>{0}, written.raw, regs_->bank.reporter(), regs_->bank.peripheral());
            clear_counter();
        })
        .stable_when([this] { return !enabled(); }); // moves with every clock while counting
    bank.add<CALIB>(regs_->calib);
    clocks_watch_ = clocks_.on_change([this] { clocks_changed(); });
    reset();
}

SysTick::~SysTick() = default;

bool SysTick::enabled() const { return ENABLE::get(regs_->ctrl) != 0; }

void SysTick::reset() {
    if (zero_event_) {
        events_.cancel(*zero_event_);
    }
    zero_event_.reset();
    BankedPeripheral::reset();
    start_value_ = 0;
    start_time_ = events_.now();
    hz_ = 0;
}

std::uint64_t SysTick::counter_hz() const {
    return CLKSOURCE::get(regs_->ctrl) ? clocks_.hclk_hz() : clocks_.hclk_hz() / 8;
}

std::uint64_t SysTick::cycles_since_start() const {
    if (!hz_) {
        return 0;
    }
    // Whole counter clocks elapsed since the (re)start.
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(events_.now() - start_time_) * hz_ /
                                      1'000'000'000u);
}

std::uint32_t SysTick::current_value() const {
    if (!enabled()) {
        return start_value_;
    }
    const std::uint64_t c = cycles_since_start();
    if (c <= start_value_) {
        return static_cast<std::uint32_t>(start_value_ - c);
    }
    // After reaching zero the next clock reloads: period LOAD + 1.
    const std::uint32_t load = RELOAD::get(regs_->load);
    if (load == 0) {
        return 0;
    }
    const std::uint64_t after = (c - start_value_ - 1) % (std::uint64_t{load} + 1);
    return static_cast<std::uint32_t>(load - after);
}

void SysTick::restart(std::uint32_t value) {
    start_value_ = value;
    start_time_ = events_.now();
    hz_ = counter_hz();
    schedule_zero();
}

void SysTick::schedule_zero() {
    if (zero_event_) {
        events_.cancel(*zero_event_);
    }
    zero_event_.reset();
    if (!enabled() || !hz_) {
        return;
    }
    // Next instant the counter reaches 0 (from start_value_, or after a reload).
    std::uint64_t c = cycles_since_start();
    std::uint64_t target;
    if (c < start_value_) {
        target = start_value_;
    } else {
        const std::uint32_t load = RELOAD::get(regs_->load);
        if (load == 0) {
            return; // a zero reload value stops the counter
        }
        const std::uint64_t period = std::uint64_t{load} + 1;
        const std::uint64_t base = std::uint64_t{start_value_} + 1; // first reload clock
        const std::uint64_t k = c < base ? 0 : (c - base) / period + 1;
        target = base + k * period - 1; // zero is reached LOAD clocks after a reload
        if (target <= c) {
            target += period;
        }
    }
    const Nanos when =
        start_time_ + static_cast<Nanos>((static_cast<unsigned __int128>(target) * 1'000'000'000u + hz_ - 1) / hz_);
    zero_event_ = events_.schedule_at(when, [this] { on_zero(); });
}

void SysTick::on_zero() {
    zero_event_.reset();
    COUNTFLAG::set(regs_->ctrl, 1);
    if (TICKINT::get(regs_->ctrl)) {
        nvic_.pend(exception::SysTick);
    }
    schedule_zero();
}

void SysTick::clocks_changed() {
    if (!enabled()) {
        return;
    }
    const std::uint64_t hz = counter_hz();
    if (hz == hz_) {
        return;
    }
    restart(current_value());
}

void SysTick::write_ctrl(std::uint32_t written) {
    const bool was = enabled();
    const std::uint32_t value_now = current_value();
    regs_->ctrl = mmio::apply_write(regs_->ctrl, written, regs_->bank.reporter(), regs_->bank.peripheral());
    if (!was && enabled()) {
        // Counting starts from VAL; a zero VAL reloads at the first clock
        // without counting as a zero reached.
        restart(value_now);
    } else if (was && !enabled()) {
        start_value_ = value_now;
        if (zero_event_) {
            events_.cancel(*zero_event_);
        }
        zero_event_.reset();
    } else if (enabled()) {
        restart(value_now); // clock source may have changed
    }
}

void SysTick::clear_counter() {
    // Any write clears the counter and COUNTFLAG; the next clock reloads.
    COUNTFLAG::set(regs_->ctrl, 0);
    if (enabled()) {
        restart(0);
    } else {
        start_value_ = 0;
    }
}

} // namespace tolvenor::mcu
