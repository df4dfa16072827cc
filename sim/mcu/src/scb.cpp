#include "tolvenor/mcu/scb.h"

#include "register_bank.h"

namespace tolvenor::mcu {

namespace scb {
using reg::Field;
using reg::Layout;

// Offsets from 0xE000ED00 (ARMv7-M ARM B3.2.2; Cortex-M4 TRM 4.1 for the implemented bits).
TOLVENOR_REGISTER(CPUID, 0x00, Layout{.reset = 0x410FC241, .fixed = 0xFFFFFFFF}); // Cortex-M4 r0p1

TOLVENOR_REGISTER(ICSR, 0x04,
                  Layout{.reset = 0,
                         .modelled = 0x94000000, // NMIPENDSET, PENDSVSET, PENDSTSET: write 1 to pend, read the state
                         .status = 0x00DFF9FF,   // ISRPREEMPT, ISRPENDING, VECTPENDING, RETTOBASE, VECTACTIVE
                         .action = 0x0A000000}); // PENDSVCLR, PENDSTCLR
using NMIPENDSET = Field<ICSR, 31>;
using PENDSVSET = Field<ICSR, 28>;
using PENDSVCLR = Field<ICSR, 27>;
using PENDSTSET = Field<ICSR, 26>;
using PENDSTCLR = Field<ICSR, 25>;
using ISRPENDING = Field<ICSR, 22>;
using VECTPENDING = Field<ICSR, 12, 9>;
using RETTOBASE = Field<ICSR, 11>;
using VECTACTIVE = Field<ICSR, 0, 9>;

// TBLOFF: 113 vectors round the table up to 512 bytes, so bits [8:0] are not implemented.
TOLVENOR_REGISTER(VTOR, 0x08, Layout{.reset = 0, .modelled = 0xFFFFFE00});

TOLVENOR_REGISTER(AIRCR, 0x0C,
                  Layout{.reset = 0xFA050000,
                         .modelled = 0x00000700, // PRIGROUP
                         .status = 0xFFFF8000,   // VECTKEYSTAT (VECTKEY on write), ENDIANNESS (little)
                         .action = 0x00000004}); // SYSRESETREQ; VECTCLRACTIVE and VECTRESET are for a debugger
using VECTKEY = Field<AIRCR, 16, 16>;
using PRIGROUP = Field<AIRCR, 8, 3>;
using SYSRESETREQ = Field<AIRCR, 2>;
constexpr std::uint32_t kVectKey = 0x05FA, kVectKeyStat = 0xFA05;

TOLVENOR_REGISTER(SCR, 0x10, Layout{.reset = 0, .unmodelled = 0x00000016}); // SEVONPEND, SLEEPDEEP, SLEEPONEXIT

TOLVENOR_REGISTER(CCR, 0x14,
                  Layout{.reset = 0x00000200,
                         .unmodelled = 0x0000011B, // BFHFNMIGN, DIV_0_TRP, UNALIGN_TRP, USERSETMPEND, NONBASETHRDENA
                         .status = 0x00000200});   // STKALIGN: always 1 on the Cortex-M4

// System handler priorities, one byte per exception from 4; the four high bits are implemented.
TOLVENOR_REGISTER(SHPR1, 0x18, Layout{.modelled = 0x00F0F0F0, .status = 0x000F0F0F}); // PRI_4..PRI_6
TOLVENOR_REGISTER(SHPR2, 0x1C, Layout{.modelled = 0xF0000000, .status = 0x0F000000}); // PRI_11
TOLVENOR_REGISTER(SHPR3, 0x20, Layout{.modelled = 0xF0F000F0, .status = 0x0F0F000F}); // PRI_12, PRI_14, PRI_15

// Enables, pending and active bits of the system handlers: the exception model keeps its own state.
TOLVENOR_REGISTER(SHCSR, 0x24, Layout{.reset = 0, .unmodelled = 0x0007FD8B});

TOLVENOR_REGISTER(CFSR, 0x28, Layout{.reset = 0, .w1c = 0x030FBFBB}); // MMFSR, BFSR, UFSR
using IBUSERR = Field<CFSR, 8>;
using PRECISERR = Field<CFSR, 9>;
using BFARVALID = Field<CFSR, 15>;
using UNDEFINSTR = Field<CFSR, 16>;
using INVSTATE = Field<CFSR, 17>;
using NOCP = Field<CFSR, 19>;

TOLVENOR_REGISTER(HFSR, 0x2C, Layout{.reset = 0, .w1c = 0xC0000002}); // DEBUGEVT, FORCED, VECTTBL
using FORCED = Field<HFSR, 30>;

TOLVENOR_REGISTER(DFSR, 0x30, Layout{.reset = 0, .w1c = 0x0000001F}); // debug events: never raised here
TOLVENOR_REGISTER(MMFAR, 0x34, Layout{.reset = 0, .modelled = 0xFFFFFFFF});
TOLVENOR_REGISTER(BFAR, 0x38, Layout{.reset = 0, .modelled = 0xFFFFFFFF});
TOLVENOR_REGISTER(AFSR, 0x3C, Layout{.reset = 0}); // the Cortex-M4 defines no auxiliary fault bits
TOLVENOR_REGISTER(CPACR, 0x88, Layout{.reset = 0, .modelled = 0x00F00000}); // CP10, CP11: the only coprocessor
using CP10 = Field<CPACR, 20, 2>;
using CP11 = Field<CPACR, 22, 2>;

// Floating-point context control, 0xE000EF34.. (ARMv7-M ARM B3.2.20): lazy stacking is not modelled.
TOLVENOR_REGISTER(FPCCR, 0x234, Layout{.reset = 0xC0000000, .unmodelled = 0xC000017B});
TOLVENOR_REGISTER(FPCAR, 0x238, Layout{.reset = 0, .unmodelled = 0xFFFFFFF8});
TOLVENOR_REGISTER(FPDSCR, 0x23C, Layout{.reset = 0, .unmodelled = 0x07C00000}); // AHP, DN, FZ, RMode

} // namespace scb

using namespace scb;

struct Scb::Registers {
    // ARMv7-M ARM B3.2: SHPR1-3 take byte accesses, the other SCB registers words.
    explicit Registers(Reporter &reporter) : bank("SCB", reporter, reg::Sizes::Word) {}
    reg::Value<CPUID> cpuid;
    reg::Value<VTOR> vtor;
    reg::Value<SCR> scr;
    reg::Value<CCR> ccr;
    reg::Value<SHCSR> shcsr;
    reg::Value<CFSR> cfsr;
    reg::Value<HFSR> hfsr;
    reg::Value<DFSR> dfsr;
    reg::Value<MMFAR> mmfar;
    reg::Value<BFAR> bfar;
    reg::Value<CPACR> cpacr;
    reg::Value<FPCCR> fpccr;
    reg::Value<FPCAR> fpcar;
    reg::Value<FPDSCR> fpdscr;
    reg::RegisterBank bank;

    // rc_w1: the layout reports reserved bits; the written flags clear.
    template <typename Reg>
    void add_w1c(reg::Value<Reg> &flags) {
        bank.add<Reg>(flags).write([this, &flags](reg::Value<Reg> written) {
            reg::apply_write(flags, written.raw, bank.reporter(), bank.peripheral());
            flags.raw &= ~(written.raw & Reg::layout.w1c);
        });
    }

    // SHPRn: byte k is the priority of exception `first` + k, held by the NVIC.
    template <typename Reg>
    void add_shpr(Nvic &nvic, int first) {
        bank.add<Reg>()
            .sizes(reg::Sizes::Any)
            .value([&nvic, first] {
                reg::Value<Reg> v{0};
                for (int k = 0; k < 4; ++k) v.raw |= std::uint32_t{nvic.system_priority_byte(first + k)} << (8 * k);
                return v;
            })
            .write([this, &nvic, first](reg::Value<Reg> written) {
                const auto kept = reg::apply_write(reg::Value<Reg>{0}, written.raw, bank.reporter(), bank.peripheral());
                for (int k = 0; k < 4; ++k)
                    if ((Reg::layout.modelled >> (8 * k)) & 0xFF)
                        nvic.set_system_priority(first + k, static_cast<std::uint8_t>(kept.raw >> (8 * k)));
            });
    }
};

Scb::Scb(Reporter &reporter, Nvic &nvic, std::function<std::uint32_t()> vectactive)
    : nvic_(nvic), vectactive_(std::move(vectactive)), regs_(std::make_unique<Registers>(reporter)) {
    use_bank(regs_->bank);
    Registers &r = *regs_;
    reg::RegisterBank &bank = r.bank;
    bank.add<CPUID>(r.cpuid);
    bank.add<ICSR>()
        .value([this] {
            reg::Value<ICSR> v{0};
            VECTACTIVE::set(v, vectactive_());
            if (const auto p = nvic_.most_urgent_pending()) VECTPENDING::set(v, static_cast<std::uint32_t>(*p));
            for (int e = exception::FirstIrq; e < Nvic::kExceptions; ++e)
                if (nvic_.pending(e)) {
                    ISRPENDING::set(v, 1);
                    break;
                }
            RETTOBASE::set(v, nvic_.active_count() <= 1 ? 1 : 0);
            PENDSTSET::set(v, nvic_.pending(exception::SysTick) ? 1 : 0);
            PENDSVSET::set(v, nvic_.pending(exception::PendSv) ? 1 : 0);
            NMIPENDSET::set(v, nvic_.pending(exception::Nmi) ? 1 : 0);
            return v;
        })
        .write([this](reg::Value<ICSR> written) {
            reg::apply_write(reg::Value<ICSR>{0}, written.raw, regs_->bank.reporter(), regs_->bank.peripheral());
            if (PENDSTSET::get(written)) nvic_.pend(exception::SysTick);
            if (PENDSTCLR::get(written)) nvic_.unpend(exception::SysTick);
            if (PENDSVSET::get(written)) nvic_.pend(exception::PendSv);
            if (PENDSVCLR::get(written)) nvic_.unpend(exception::PendSv);
            if (NMIPENDSET::get(written)) nvic_.pend(exception::Nmi);
        });
    bank.add<VTOR>(r.vtor);
    bank.add<AIRCR>()
        .value([this] {
            reg::Value<AIRCR> v{0};
            VECTKEY::set(v, kVectKeyStat);
            PRIGROUP::set(v, nvic_.prigroup());
            return v;
        })
        .write([this](reg::Value<AIRCR> written) {
            // Writes without VECTKEY are ignored (B3.2.6).
            if (VECTKEY::get(written) != kVectKey) {
                regs_->bank.reporter().report(ReportKind::NotHonoured, "SCB.AIRCR written without VECTKEY");
                return;
            }
            reg::apply_write(reg::Value<AIRCR>{}, written.raw, regs_->bank.reporter(), regs_->bank.peripheral());
            nvic_.set_prigroup(PRIGROUP::get(written));
            // No system reset is modelled: the request is reported.
            if (SYSRESETREQ::get(written))
                regs_->bank.reporter().report(ReportKind::NotModelled, "SCB.AIRCR.SYSRESETREQ");
        });
    bank.add<SCR>(r.scr);
    bank.add<CCR>(r.ccr);
    r.add_shpr<SHPR1>(nvic_, exception::MemManage);
    r.add_shpr<SHPR2>(nvic_, 8);
    r.add_shpr<SHPR3>(nvic_, exception::DebugMonitor);
    bank.add<SHCSR>(r.shcsr);
    r.add_w1c(r.cfsr);
    r.add_w1c(r.hfsr);
    r.add_w1c(r.dfsr);
    bank.add<MMFAR>(r.mmfar);
    bank.add<BFAR>(r.bfar);
    bank.add<AFSR>();
    bank.add<CPACR>(r.cpacr);
    bank.add<FPCCR>(r.fpccr);
    bank.add<FPCAR>(r.fpcar);
    bank.add<FPDSCR>(r.fpdscr);
    reset();
}

Scb::~Scb() = default;

std::uint32_t Scb::vtor() const { return regs_->vtor.raw; }
std::uint32_t Scb::cpacr() const { return regs_->cpacr.raw; }

// 0b01 grants privileged code, 0b11 all code; 0b00 denies and 0b10 is
// reserved (B3.2.20). The two fields must agree. The core runs privileged
// here, so either grant lets the floating-point instructions run.
bool Scb::fp_access() const {
    const auto granted = [](std::uint32_t field) { return (field & 1) != 0; };
    return granted(CP10::get(regs_->cpacr)) && granted(CP11::get(regs_->cpacr));
}
std::uint32_t Scb::ccr() const { return regs_->ccr.raw; }

void Scb::record_fault(FaultCause cause, std::uint32_t address) {
    reg::Value<CFSR> &cfsr = regs_->cfsr;
    switch (cause) {
    case FaultCause::BusRead:
    case FaultCause::BusWrite:
        PRECISERR::set(cfsr, 1);
        BFARVALID::set(cfsr, 1);
        regs_->bfar.raw = address;
        break;
    case FaultCause::Fetch: IBUSERR::set(cfsr, 1); break;
    case FaultCause::Undefined: UNDEFINSTR::set(cfsr, 1); break;
    case FaultCause::InvalidState: INVSTATE::set(cfsr, 1); break;
    case FaultCause::NoCoprocessor: NOCP::set(cfsr, 1); break;
    }
    // The configurable faults are disabled: they escalate to HardFault.
    FORCED::set(regs_->hfsr, 1);
}

} // namespace tolvenor::mcu
