// RCC model. Oscillator and PLL start-up take virtual time; the system clock
// switch follows the hardware rule that SWS changes only once the selected
// source is ready (RM0390 6.3.3, SW); the PLL configuration is refused while
// the PLL runs (6.3.2). Reset values from RM0390 6.3.
#include "tolvenor/mcu/rcc.h"

#include <array>

#include "register_field.h"

namespace tolvenor::mcu {

namespace rcc {
using reg::Field;
using reg::Layout;

TOLVENOR_REGISTER(CR, 0x00, Layout{.reset = 0x00000083, // HSION, HSIRDY, HSITRIM = 16, HSICAL = 0
                                   .modelled = 0x01010001,   // HSION, HSEON, PLLON
                                   .unmodelled = 0x140C00F8, // HSITRIM, HSEBYP, CSSON, PLLI2SON, PLLSAION
                                   .status = 0x2A020002,     // HSIRDY, HSERDY, PLLRDY, PLLI2SRDY, PLLSAIRDY
                                   .fixed = 0x0000FF00});    // HSICAL
using HSION = Field<CR, 0>;
using HSIRDY = Field<CR, 1>;
using HSEON = Field<CR, 16>;
using HSERDY = Field<CR, 17>;
using PLLON = Field<CR, 24>;
using PLLRDY = Field<CR, 25>;

// Resets to M = 16, N = 192, P field 0 (/2), Q = 4 and R = 2 with the HSI as input: 16 MHz * 192 /
// 16 is a 192 MHz VCO and a 96 MHz P output.
TOLVENOR_REGISTER(PLLCFGR, 0x04, Layout{.reset = 0x24003010, .modelled = 0x7F437FFF});
using PLLM = Field<PLLCFGR, 0, 6>;
using PLLN = Field<PLLCFGR, 6, 9>;
using PLLP = Field<PLLCFGR, 16, 2>;
using PLLSRC = Field<PLLCFGR, 22>;
using PLLQ = Field<PLLCFGR, 24, 4>;
using PLLR = Field<PLLCFGR, 28, 3>;

// SW is the requested source and SWS the one in use; they differ while a switch waits for its
// source. Reset value 0 means HSI in both and all bus dividers at 1.
TOLVENOR_REGISTER(CFGR, 0x08, Layout{.reset = 0, .modelled = 0x0000FCF3, // SW, HPRE, PPRE1, PPRE2
                                     .unmodelled = 0xFFFF0000, // RTCPRE, MCO1, I2SSRC, MCO1PRE, MCO2PRE, MCO2
                                     .status = 0x0000000C});              // SWS
using SW = Field<CFGR, 0, 2>;
using SWS = Field<CFGR, 2, 2>;
using HPRE = Field<CFGR, 4, 4>;
using PPRE1 = Field<CFGR, 10, 3>;
using PPRE2 = Field<CFGR, 13, 3>;

// The ready flags rise only while their interrupt is enabled (RM0390 6.3.4); the
// enables are reported as not modelled, so the flags stay 0.
TOLVENOR_REGISTER(CIR, 0x0C, Layout{.reset = 0, .unmodelled = 0x00007F00, // ready interrupt enables
                                    .status = 0x000000FF,                  // ready flags, CSSF
                                    .action = 0x00FF0000});                // flag clear bits

// Peripheral resets pulse the peripheral; not modelled.
TOLVENOR_REGISTER(AHB1RSTR, 0x10, Layout{.reset = 0, .unmodelled = 0x206010FF});
TOLVENOR_REGISTER(AHB2RSTR, 0x14, Layout{.reset = 0, .unmodelled = 0x00000081});
TOLVENOR_REGISTER(AHB3RSTR, 0x18, Layout{.reset = 0, .unmodelled = 0x00000003});
TOLVENOR_REGISTER(APB1RSTR, 0x20, Layout{.reset = 0, .unmodelled = 0x3FFFC9FF});
// The three ADCs share one reset bit but have a clock gate each, so bits 9 and 10 are absent from
// this mask and present in APB2ENR's.
TOLVENOR_REGISTER(APB2RSTR, 0x24, Layout{.reset = 0, .unmodelled = 0x00C77933});

// Clock gates: stored and answered through enabled(); bit 20 of AHB1ENR is a
// reserved bit that resets to 1.
TOLVENOR_REGISTER(AHB1ENR, 0x30, Layout{.reset = 0x00100000, .modelled = 0x606410FF});
TOLVENOR_REGISTER(AHB2ENR, 0x34, Layout{.reset = 0, .modelled = 0x00000081});
TOLVENOR_REGISTER(AHB3ENR, 0x38, Layout{.reset = 0, .modelled = 0x00000003});
TOLVENOR_REGISTER(APB1ENR, 0x40, Layout{.reset = 0, .modelled = 0x3FFFC9FF});
TOLVENOR_REGISTER(APB2ENR, 0x44, Layout{.reset = 0, .modelled = 0x00C77F33});

// Sleep-mode gates: sleep is not modelled.
TOLVENOR_REGISTER(AHB1LPENR, 0x50, Layout{.reset = 0x606790FF, .unmodelled = 0x606790FF});
TOLVENOR_REGISTER(AHB2LPENR, 0x54, Layout{.reset = 0x00000081, .unmodelled = 0x00000081});
TOLVENOR_REGISTER(AHB3LPENR, 0x58, Layout{.reset = 0x00000003, .unmodelled = 0x00000003});
TOLVENOR_REGISTER(APB1LPENR, 0x60, Layout{.reset = 0x3FFFC9FF, .unmodelled = 0x3FFFC9FF});
TOLVENOR_REGISTER(APB2LPENR, 0x64, Layout{.reset = 0x00C77F33, .unmodelled = 0x00C77F33});

TOLVENOR_REGISTER(BDCR, 0x70, Layout{.reset = 0, .unmodelled = 0x0001830D, .status = 0x00000002}); // LSERDY
TOLVENOR_REGISTER(CSR, 0x74, Layout{.reset = 0x0E000000, // BORRSTF, PINRSTF, PORRSTF: a power-on reset
                                    .unmodelled = 0x00000001,  // LSION
                                    .status = 0xFE000002,      // LSIRDY, reset flags
                                    .action = 0x01000000});    // RMVF
using RMVF = Field<CSR, 24>;
TOLVENOR_REGISTER(SSCGR, 0x80, Layout{.reset = 0, .unmodelled = 0xCFFFFFFF});
TOLVENOR_REGISTER(PLLI2SCFGR, 0x84, Layout{.reset = 0x24003010, .unmodelled = 0x7F037FFF});
TOLVENOR_REGISTER(PLLSAICFGR, 0x88, Layout{.reset = 0x04003010, .unmodelled = 0x0F037FFF});
TOLVENOR_REGISTER(DCKCFGR, 0x8C, Layout{.reset = 0, .unmodelled = 0x1FF01F1F}); // TIMPRE among them
TOLVENOR_REGISTER(CKGATENR, 0x90, Layout{.reset = 0, .unmodelled = 0x0000007F});
TOLVENOR_REGISTER(DCKCFGR2, 0x94, Layout{.reset = 0, .unmodelled = 0x3CC00000});

// SW and SWS share this encoding. P and R are two outputs of the same PLL, so both depend on
// PLLRDY.
constexpr std::uint32_t kSwHsi = 0, kSwHse = 1, kSwPllP = 2, kSwPllR = 3;
// HCLK needs no limit here: it is SYSCLK divided, so it cannot exceed it, and Pwr checks it
// against the voltage scale.
constexpr std::uint64_t kMaxSysclk = 180'000'000, kMaxPclk1 = 45'000'000, kMaxPclk2 = 90'000'000;

// A new register has to be added here, in Registers and in visit; an offset that visit does not
// know is reported as having no register.
constexpr std::array kRegisters{
    reg::info<CR>(),        reg::info<PLLCFGR>(),   reg::info<CFGR>(),      reg::info<CIR>(),
    reg::info<AHB1RSTR>(),  reg::info<AHB2RSTR>(),  reg::info<AHB3RSTR>(),  reg::info<APB1RSTR>(),
    reg::info<APB2RSTR>(),  reg::info<AHB1ENR>(),   reg::info<AHB2ENR>(),   reg::info<AHB3ENR>(),
    reg::info<APB1ENR>(),   reg::info<APB2ENR>(),   reg::info<AHB1LPENR>(), reg::info<AHB2LPENR>(),
    reg::info<AHB3LPENR>(), reg::info<APB1LPENR>(), reg::info<APB2LPENR>(), reg::info<BDCR>(),
    reg::info<CSR>(),       reg::info<SSCGR>(),     reg::info<PLLI2SCFGR>(), reg::info<PLLSAICFGR>(),
    reg::info<DCKCFGR>(),   reg::info<CKGATENR>(),  reg::info<DCKCFGR2>(),
};

const char *source_name(std::uint32_t sw) {
    switch (sw) {
    case kSwHsi: return "HSI";
    case kSwHse: return "HSE";
    case kSwPllP: return "PLL (P)";
    default: return "PLL (R)";
    }
}
} // namespace rcc

using namespace rcc;

// One typed value per register, so field accessors are tied to their register at compile time;
// visit bridges from a run-time offset to the typed value.
struct Rcc::Registers {
    reg::Value<CR> cr;
    reg::Value<PLLCFGR> pllcfgr;
    reg::Value<CFGR> cfgr;
    reg::Value<CIR> cir;
    reg::Value<AHB1RSTR> ahb1rstr;
    reg::Value<AHB2RSTR> ahb2rstr;
    reg::Value<AHB3RSTR> ahb3rstr;
    reg::Value<APB1RSTR> apb1rstr;
    reg::Value<APB2RSTR> apb2rstr;
    reg::Value<AHB1ENR> ahb1enr;
    reg::Value<AHB2ENR> ahb2enr;
    reg::Value<AHB3ENR> ahb3enr;
    reg::Value<APB1ENR> apb1enr;
    reg::Value<APB2ENR> apb2enr;
    reg::Value<AHB1LPENR> ahb1lpenr;
    reg::Value<AHB2LPENR> ahb2lpenr;
    reg::Value<AHB3LPENR> ahb3lpenr;
    reg::Value<APB1LPENR> apb1lpenr;
    reg::Value<APB2LPENR> apb2lpenr;
    reg::Value<BDCR> bdcr;
    reg::Value<CSR> csr;
    reg::Value<SSCGR> sscgr;
    reg::Value<PLLI2SCFGR> plli2scfgr;
    reg::Value<PLLSAICFGR> pllsaicfgr;
    reg::Value<DCKCFGR> dckcfgr;
    reg::Value<CKGATENR> ckgatenr;
    reg::Value<DCKCFGR2> dckcfgr2;

    // Calls f(value&) for the register at `offset`; false when no register is there.
    template <typename F>
    bool visit(std::uint32_t offset, F &&f) {
        // Offsets must match exactly, so callers clear the low two bits first. The visitor is
        // instantiated for every register type and therefore has to be generic.
        switch (offset) {
#define TOLVENOR_CASE(Tag, member) \
    case Tag::offset: f(member); return true;
            TOLVENOR_CASE(CR, cr)
            TOLVENOR_CASE(PLLCFGR, pllcfgr)
            TOLVENOR_CASE(CFGR, cfgr)
            TOLVENOR_CASE(CIR, cir)
            TOLVENOR_CASE(AHB1RSTR, ahb1rstr)
            TOLVENOR_CASE(AHB2RSTR, ahb2rstr)
            TOLVENOR_CASE(AHB3RSTR, ahb3rstr)
            TOLVENOR_CASE(APB1RSTR, apb1rstr)
            TOLVENOR_CASE(APB2RSTR, apb2rstr)
            TOLVENOR_CASE(AHB1ENR, ahb1enr)
            TOLVENOR_CASE(AHB2ENR, ahb2enr)
            TOLVENOR_CASE(AHB3ENR, ahb3enr)
            TOLVENOR_CASE(APB1ENR, apb1enr)
            TOLVENOR_CASE(APB2ENR, apb2enr)
            TOLVENOR_CASE(AHB1LPENR, ahb1lpenr)
            TOLVENOR_CASE(AHB2LPENR, ahb2lpenr)
            TOLVENOR_CASE(AHB3LPENR, ahb3lpenr)
            TOLVENOR_CASE(APB1LPENR, apb1lpenr)
            TOLVENOR_CASE(APB2LPENR, apb2lpenr)
            TOLVENOR_CASE(BDCR, bdcr)
            TOLVENOR_CASE(CSR, csr)
            TOLVENOR_CASE(SSCGR, sscgr)
            TOLVENOR_CASE(PLLI2SCFGR, plli2scfgr)
            TOLVENOR_CASE(PLLSAICFGR, pllsaicfgr)
            TOLVENOR_CASE(DCKCFGR, dckcfgr)
            TOLVENOR_CASE(CKGATENR, ckgatenr)
            TOLVENOR_CASE(DCKCFGR2, dckcfgr2)
#undef TOLVENOR_CASE
        default: return false;
        }
    }
};

// reset() runs before any callback can be registered, so listeners hear nothing of the initial
// clocks and have to read them for themselves.
Rcc::Rcc(EventQueue &events, Reporter &reporter)
    : events_(events), reporter_(reporter), regs_(std::make_unique<Registers>()) {
    reset();
}

// Defined here because unique_ptr can delete Registers only where that type is complete.
Rcc::~Rcc() = default;

std::span<const RegisterInfo> Rcc::registers() { return kRegisters; }

// Looked at only when HSEON goes from 0 to 1, so a change made while HSEON is set waits for the
// next switch-on. reset() keeps the setting.
void Rcc::set_hse_present(bool present) { hse_present_ = present; }

// Callbacks run in order of registration, inside the call that changed the clocks, and also when
// only a gate changed. They get no details and have to query what they need, as Pwr does with
// hclk_hz().
void Rcc::on_clock_change(std::function<void()> cb) { listeners_.push_back(std::move(cb)); }

// Keeps a reference and offers no way to unregister, so the listener has to stay alive as long as
// clocks can change.
void Rcc::subscribe(ClockListener &listener) const { listeners_.push_back([&listener] { listener.clocks_changed(); }); }

bool Rcc::hsi_ready() const { return HSIRDY::get(regs_->cr) != 0; }
bool Rcc::hse_ready() const { return HSERDY::get(regs_->cr) != 0; }
bool Rcc::pll_ready() const { return PLLRDY::get(regs_->cr) != 0; }
bool Rcc::pll_on() const { return PLLON::get(regs_->cr) != 0; }

// Clears the id too, so that an empty optional means nothing is scheduled; hse_started tests
// pll_event_ that way.
void Rcc::cancel(std::optional<EventQueue::Id> &event) {
    if (event) events_.cancel(*event);
    event.reset();
}

void Rcc::reset() {
    // Both events go first: a start-up or lock begun before the reset would otherwise set its
    // ready flag in the fresh registers.
    cancel(hse_event_);
    cancel(pll_event_);
    *regs_ = Registers{};
    clocks_changed();
}

// ---- clock tree ----

std::uint64_t Rcc::pll_vco_hz() const {
    const std::uint64_t input = PLLSRC::get(regs_->pllcfgr) ? kHseHz : kHsiHz;
    const std::uint64_t m = PLLM::get(regs_->pllcfgr);
    // Multiplies first to keep precision, in 64 bits because 16 MHz * 432 does not fit in 32. M =
    // 0 gives 0 instead of a division by zero.
    return m == 0 ? 0 : input * PLLN::get(regs_->pllcfgr) / m;
}

// Follows SWS, not SW: a requested source counts only after try_switch has moved to it.
std::uint64_t Rcc::sysclk_hz() const {
    switch (SWS::get(regs_->cfgr)) {
    case kSwHsi: return kHsiHz;
    case kSwHse: return kHseHz;
    case kSwPllP: return pll_vco_hz() / (2 * (PLLP::get(regs_->pllcfgr) + 1));
    default: {
        const std::uint64_t r = PLLR::get(regs_->pllcfgr);
        return r == 0 ? 0 : pll_vco_hz() / r;
    }
    }
}

std::uint64_t Rcc::hclk_hz() const {
    // HPRE: 0xxx = /1, 1000..1011 = /2../16, 1100..1111 = /64../512 (there is no /32).
    static constexpr std::array<unsigned, 16> shift{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
    // HPRE 1001 shifts by 2, so 180 MHz becomes 45 MHz; 1100 shifts by 6, which is /64.
    return sysclk_hz() >> shift[HPRE::get(regs_->cfgr)];
}

namespace {
// PPREx: 0xx = /1, 100 = /2, 101 = /4, 110 = /8, 111 = /16.
unsigned apb_shift(std::uint32_t ppre) { return ppre < 4 ? 0 : ppre - 3; }
} // namespace

// With HCLK at 180 MHz and PPRE1 = 101 the shift is 2: PCLK1 is 45 MHz, and apb1_timer_hz doubles
// it to 90 MHz.
std::uint64_t Rcc::pclk1_hz() const { return hclk_hz() >> apb_shift(PPRE1::get(regs_->cfgr)); }
std::uint64_t Rcc::pclk2_hz() const { return hclk_hz() >> apb_shift(PPRE2::get(regs_->cfgr)); }

std::uint64_t Rcc::apb1_timer_hz() const {
    // RM0390 6.2: the timer clock is PCLK when the APB prescaler is 1, else twice PCLK
    // (DCKCFGR.TIMPRE, which changes this, is reported as not modelled when set).
    return apb_shift(PPRE1::get(regs_->cfgr)) == 0 ? pclk1_hz() : 2 * pclk1_hz();
}

// Reads the stored enable registers directly. A gate without a case here counts as off, so a new
// ClockGate value needs its bit added.
bool Rcc::enabled(ClockGate gate) const {
    const auto bit = [](std::uint32_t raw, unsigned n) { return ((raw >> n) & 1u) != 0; };
    switch (gate) {
    case ClockGate::GPIOA: return bit(regs_->ahb1enr.raw, 0);
    case ClockGate::GPIOB: return bit(regs_->ahb1enr.raw, 1);
    case ClockGate::GPIOC: return bit(regs_->ahb1enr.raw, 2);
    case ClockGate::GPIOD: return bit(regs_->ahb1enr.raw, 3);
    case ClockGate::GPIOE: return bit(regs_->ahb1enr.raw, 4);
    case ClockGate::GPIOF: return bit(regs_->ahb1enr.raw, 5);
    case ClockGate::GPIOG: return bit(regs_->ahb1enr.raw, 6);
    case ClockGate::GPIOH: return bit(regs_->ahb1enr.raw, 7);
    case ClockGate::TIM2: return bit(regs_->apb1enr.raw, 0);
    case ClockGate::USART2: return bit(regs_->apb1enr.raw, 17);
    case ClockGate::I2C1: return bit(regs_->apb1enr.raw, 21);
    case ClockGate::PWR: return bit(regs_->apb1enr.raw, 28);
    case ClockGate::SYSCFG: return bit(regs_->apb2enr.raw, 14);
    }
    return false;
}

// Call this only after the registers are updated, since the checks and the callbacks derive the
// frequencies from them. A clock over its maximum is reported but keeps its frequency.
void Rcc::clocks_changed() {
    const auto check = [this](std::uint64_t hz, std::uint64_t max, const char *clock) {
        if (hz > max)
            reporter_.report(ReportKind::NotHonoured, std::string("RCC: ") + clock + " at " + std::to_string(hz) +
                                                          " Hz exceeds its maximum of " + std::to_string(max) + " Hz");
    };
    check(sysclk_hz(), kMaxSysclk, "SYSCLK");
    check(pclk1_hz(), kMaxPclk1, "PCLK1");
    check(pclk2_hz(), kMaxPclk2, "PCLK2");
    for (auto &cb : listeners_) cb();
}

// ---- oscillators and PLL ----

bool Rcc::source_ready(std::uint32_t sw) const {
    switch (sw) {
    case kSwHsi: return hsi_ready();
    case kSwHse: return hse_ready();
    default: return pll_ready();
    }
}

void Rcc::hse_started() {
    hse_event_.reset();
    HSERDY::set(regs_->cr, 1);
    // For a PLL that was switched on before the HSE ran, or lost its lock when the HSE stopped:
    // its lock came due without an input, or is gone, and a full lock time starts now. A lock
    // still pending is left to finish by itself.
    if (PLLON::get(regs_->cr) && PLLSRC::get(regs_->pllcfgr) && !pll_ready() && !pll_event_) start_pll();
    try_switch();
}

// Returns the first setting out of range as text for the report, or nothing when the PLL can lock.
// Checking M first keeps the divisions further down from dividing by zero.
std::optional<std::string> Rcc::pll_problem() const {
    const auto m = PLLM::get(regs_->pllcfgr), n = PLLN::get(regs_->pllcfgr), q = PLLQ::get(regs_->pllcfgr),
               r = PLLR::get(regs_->pllcfgr);
    if (m < 2) return "PLLM = " + std::to_string(m) + " (allowed 2..63)";
    if (n < 50 || n > 432) return "PLLN = " + std::to_string(n) + " (allowed 50..432)";
    if (q < 2) return "PLLQ = " + std::to_string(q) + " (allowed 2..15)";
    if (r < 2) return "PLLR = " + std::to_string(r) + " (allowed 2..7)";
    const std::uint64_t input = (PLLSRC::get(regs_->pllcfgr) ? kHseHz : kHsiHz) / m;
    if (input < 1'000'000 || input > 2'000'000)
        return "VCO input " + std::to_string(input) + " Hz (allowed 1..2 MHz)";
    // A source of 8 MHz with M = 8 and N = 360 gives a 1 MHz input, just on the lower bound, and a
    // 360 MHz VCO; both pass.
    const std::uint64_t vco = pll_vco_hz();
    if (vco < 100'000'000 || vco > 432'000'000) return "VCO output " + std::to_string(vco) + " Hz (allowed 100..432 MHz)";
    return std::nullopt;
}

// With refused settings PLLON stays set and PLLRDY stays 0. As write_pllcfgr rejects changes while
// PLLON is set, firmware has to clear PLLON, correct the settings and set it again.
void Rcc::start_pll() {
    if (auto problem = pll_problem()) {
        // Out of its operating range the PLL's behaviour is undefined: it is not given a lock.
        reporter_.report(ReportKind::NotHonoured, "RCC: PLL switched on with " + *problem + "; it will not lock");
        return;
    }
    cancel(pll_event_);
    pll_event_ = events_.schedule_in(kPllLock, [this] { pll_lock_due(); });
}

void Rcc::pll_lock_due() {
    // Emptied even when the lock fails below, because hse_started restarts the PLL only if no
    // event is pending.
    pll_event_.reset();
    const bool input_ready = PLLSRC::get(regs_->pllcfgr) ? hse_ready() : hsi_ready();
    if (!input_ready) return; // locks once its input runs (hse_started)
    PLLRDY::set(regs_->cr, 1);
    try_switch();
}

void Rcc::stop_pll() {
    // A lock still due would otherwise set PLLRDY on a PLL that is off.
    cancel(pll_event_);
    PLLRDY::set(regs_->cr, 0);
}

// Completes a requested switch once its source is ready. It is called wherever a source may have
// become ready or SW may have changed, so a request made too early stays in SW and is honoured
// later.
void Rcc::try_switch() {
    const auto sw = SW::get(regs_->cfgr);
    if (sw == SWS::get(regs_->cfgr) || !source_ready(sw)) return;
    SWS::set(regs_->cfgr, sw);
    clocks_changed();
}

// ---- registers ----

void Rcc::write_cr(std::uint32_t value) {
    // The guards below test what firmware wrote and put a refused bit back into next, so the start
    // and stop steps further down see no change for it.
    const reg::Value<CR> written{value};
    const auto sws = SWS::get(regs_->cfgr);
    const bool on_pll = sws == kSwPllP || sws == kSwPllR;
    const bool pll_src_hse = PLLSRC::get(regs_->pllcfgr) != 0;
    auto next = reg::apply_write(regs_->cr, value, reporter_, "RCC");

    // RM0390 6.3.1: an oscillator that feeds SYSCLK, directly or through the PLL, cannot be stopped.
    if (!HSION::get(written) && (sws == kSwHsi || (on_pll && !pll_src_hse))) {
        reporter_.report(ReportKind::NotHonoured, "RCC.CR: HSION cleared while the HSI clocks the system");
        HSION::set(next, 1);
    }
    if (!HSEON::get(written) && HSEON::get(regs_->cr) && (sws == kSwHse || (on_pll && pll_src_hse))) {
        reporter_.report(ReportKind::NotHonoured, "RCC.CR: HSEON cleared while the HSE clocks the system");
        HSEON::set(next, 1);
    }
    if (!PLLON::get(written) && PLLON::get(regs_->cr) && on_pll) {
        reporter_.report(ReportKind::NotHonoured, "RCC.CR: PLLON cleared while the PLL clocks the system");
        PLLON::set(next, 1);
    }

    // Taken before the register is overwritten: starting and stopping act on edges, so writing
    // HSEON or PLLON as 1 again does not restart its delay.
    const bool hsi_was = HSION::get(regs_->cr), hse_was = HSEON::get(regs_->cr), pll_was = PLLON::get(regs_->cr);
    regs_->cr = next;

    // HSI: ready within a couple of microseconds; modelled as at once.
    if (HSION::get(next) != hsi_was) HSIRDY::set(regs_->cr, HSION::get(next));
    // Without an HSE fitted nothing is scheduled, so HSERDY stays 0 and firmware polling it runs
    // into its own timeout, if it has one.
    if (HSEON::get(next) && !hse_was && hse_present_)
        hse_event_ = events_.schedule_in(kHseStartup, [this] { hse_started(); });
    if (!HSEON::get(next) && hse_was) {
        cancel(hse_event_);
        HSERDY::set(regs_->cr, 0);
    }
    // One write may set HSEON and PLLON together. If the HSE is ready first, the lock event finds
    // it running; if the lock comes due first, hse_started starts it again.
    if (PLLON::get(next) && !pll_was) start_pll();
    if (!PLLON::get(next) && pll_was) stop_pll();
    // An oscillator that stopped under a running PLL takes the lock with it.
    if (PLLON::get(regs_->cr) && !(pll_src_hse ? hse_ready() : hsi_ready())) PLLRDY::set(regs_->cr, 0);
    // Needed here for the HSI, whose ready flag can rise within this write, without an event.
    try_switch();
}

void Rcc::write_pllcfgr(std::uint32_t value) {
    // A refused write keeps the whole old value. That also fixes PLLSRC while the PLL is on, so
    // write_cr can tell from it which oscillator feeds the PLL.
    if (PLLON::get(regs_->cr) || pll_ready()) {
        // RM0390 6.3.2: "These bits should be written only if PLL is disabled."
        if (value != regs_->pllcfgr.raw)
            reporter_.report(ReportKind::NotHonoured, "RCC.PLLCFGR written while the PLL is on");
        return;
    }
    regs_->pllcfgr = reg::apply_write(regs_->pllcfgr, value, reporter_, "RCC");
    const auto m = PLLM::get(regs_->pllcfgr), n = PLLN::get(regs_->pllcfgr);
    // Only reported here, with the value stored; start_pll is what denies the lock. Q, R and the
    // resulting frequencies are checked there alone.
    if (m < 2) reporter_.report(ReportKind::NotHonoured, "RCC.PLLCFGR: PLLM = " + std::to_string(m) + " (allowed 2..63)");
    if (n < 50 || n > 432)
        reporter_.report(ReportKind::NotHonoured, "RCC.PLLCFGR: PLLN = " + std::to_string(n) + " (allowed 50..432)");
}

void Rcc::write_cfgr(std::uint32_t value) {
    const auto before = regs_->cfgr;
    regs_->cfgr = reg::apply_write(regs_->cfgr, value, reporter_, "RCC");
    const auto sw = SW::get(regs_->cfgr);
    if (sw != SW::get(before) && sw != SWS::get(regs_->cfgr) && !source_ready(sw))
        reporter_.report(ReportKind::NotHonoured, std::string("RCC.CFGR.SW selects ") + source_name(sw) +
                                                      ", which is not ready; the switch waits for it");
    const bool dividers = HPRE::get(before) != HPRE::get(regs_->cfgr) || PPRE1::get(before) != PPRE1::get(regs_->cfgr) ||
                          PPRE2::get(before) != PPRE2::get(regs_->cfgr);
    // Taken before try_switch to see whether it switched. If one write selects a ready PLL and
    // changes PPRE1, try_switch notifies with the new divider already in place; if the PLL is not
    // ready, the divider applies to the old source and is notified below.
    const auto sws = SWS::get(regs_->cfgr);
    try_switch();
    if (dividers && sws == SWS::get(regs_->cfgr)) clocks_changed(); // try_switch reported a switch itself
}

// Gives 0 for an offset without a register and reports nothing. The non-const visit can be called
// here because unique_ptr does not pass constness on.
std::uint32_t Rcc::peek(std::uint32_t offset) const {
    std::uint32_t value = 0;
    regs_->visit(offset & ~3u, [&](const auto &r) { value = r.raw; });
    return value;
}

std::uint32_t Rcc::read(std::uint32_t offset, unsigned size) {
    if (!regs_->visit(offset & ~3u, [](const auto &) {}))
        reporter_.report(ReportKind::NotHonoured, "RCC: read at offset " + reg::hex32(offset) + ", where there is no register");
    return reg::extract(peek(offset), offset, size);
}

// Every register reads without side effect and changes only on a write or an event.
bool Rcc::read_is_stable(std::uint32_t) const { return true; }

void Rcc::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    const std::uint32_t word = offset & ~3u;
    std::uint32_t full = 0;
    if (!regs_->visit(word, [&]<typename Reg>(reg::Value<Reg> &r) {
            // Write-only bits read as 0, so a narrow write merges with the stored bits only.
            full = reg::merge(r.raw, offset, value, size);
        })) {
        reporter_.report(ReportKind::NotHonoured, "RCC: write at offset " + reg::hex32(offset) + ", where there is no register");
        return;
    }
    switch (word) {
    case CR::offset: write_cr(full); return;
    case PLLCFGR::offset: write_pllcfgr(full); return;
    case CFGR::offset: write_cfgr(full); return;
    case CSR::offset:
        regs_->csr = reg::apply_write(regs_->csr, full, reporter_, "RCC");
        // RMVF is tested in the written word. The mask covers bits 25 to 31, so the reset value
        // 0x0E000000 becomes 0.
        if (RMVF::get(reg::Value<CSR>{full})) regs_->csr.raw &= ~0xFE000000u; // clears the reset flags
        return;
    case AHB1ENR::offset:
    case AHB2ENR::offset:
    case AHB3ENR::offset:
    case APB1ENR::offset:
    case APB2ENR::offset: {
        // Gates take effect at once (the read-back delay of RM0390 6.3.10 is not modelled).
        const std::uint32_t before = peek(word);
        regs_->visit(word, [&]<typename Reg>(reg::Value<Reg> &r) { r = reg::apply_write(r, full, reporter_, "RCC"); });
        // Listeners are called directly, not through clocks_changed: a gate alters no frequency,
        // and the limit checks would repeat their reports. A write that leaves the register
        // unchanged notifies nobody.
        if (peek(word) != before)
            for (auto &cb : listeners_) cb();
        return;
    }
    default:
        // CIR's clear bits have nothing to clear, since no ready flag is raised.
        regs_->visit(word, [&]<typename Reg>(reg::Value<Reg> &r) { r = reg::apply_write(r, full, reporter_, "RCC"); });
        return;
    }
}

} // namespace tolvenor::mcu
