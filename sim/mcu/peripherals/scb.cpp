/*
 * Answers register accesses to the System Control Block, partly from stored values and partly from
 * live NVIC state. The constructor gives the bank either storage or read and write handlers;
 * pending bits, priorities and the priority grouping live in the NVIC, so their handlers go to it
 * and keep no copy. record_fault() sets status bits that software later clears by writing ones.
 * The handlers hold this object and the NVIC by address, so both must stay in place while the bank
 * is in use.
 */
#include "tolvenor/mcu/scb.h"

#include "peripherals/scb_registers.h"
#include "registers/register_bank.h"

namespace tolvenor::mcu {

using namespace scb;

struct Scb::Registers {
    // ARMv7-M ARM B3.2: SHPR1-3 take byte accesses, the other SCB registers words.
    explicit Registers(Reporter &reporter) : bank("SCB", reporter, mmio::Sizes::Word) {}
    mmio::Value<CPUID> cpuid;
    mmio::Value<VTOR> vtor;
    mmio::Value<SCR> scr;
    mmio::Value<CCR> ccr;
    mmio::Value<SHCSR> shcsr;
    mmio::Value<CFSR> cfsr;
    mmio::Value<HFSR> hfsr;
    mmio::Value<DFSR> dfsr;
    mmio::Value<MMFAR> mmfar;
    mmio::Value<BFAR> bfar;
    mmio::Value<CPACR> cpacr;
    mmio::Value<FPCCR> fpccr;
    mmio::Value<FPCAR> fpcar;
    mmio::Value<FPDSCR> fpdscr;
    // Declared last, so it is destroyed first, while the values its handlers refer to still exist.
    mmio::RegisterBank bank;

    // rc_w1: the layout reports reserved bits; the written flags clear.
    template <typename Reg>
    void add_w1c(mmio::Value<Reg> &flags) {
        // The result of apply_write() is dropped; the statement after it changes the flags. With
        // flags 0110, both in the w1c mask, writing 0010 leaves 0100, and writing 0 clears
        // nothing.
        bank.add<Reg>(flags).write([this, &flags](mmio::Value<Reg> written) {
            mmio::apply_write(flags, written.raw, bank.reporter(), bank.peripheral());
            flags.raw &= ~(written.raw & Reg::layout.w1c);
        });
    }

    // SHPRn: byte k is the priority of exception `first` + k, held by the NVIC.
    template <typename Reg>
    void add_shpr(Nvic &nvic, int first) {
        bank.add<Reg>()
            .sizes(mmio::Sizes::Any)
            .value([&nvic, first] {
                mmio::Value<Reg> v{0};
                for (int k = 0; k < 4; ++k) {
                    // For first = 8, k = 3 puts the priority of exception 11 in bits 31..24.
                    v.raw |= std::uint32_t{nvic.system_priority_byte(first + k)} << (8 * k);
                }
                return v;
            })
            .write([this, &nvic, first](mmio::Value<Reg> written) {
                const auto kept =
                    mmio::apply_write(mmio::Value<Reg>{0}, written.raw, bank.reporter(), bank.peripheral());
                for (int k = 0; k < 4; ++k) {
                    // Bytes without modelled bits are skipped, so a word write does not set a
                    // priority for exceptions the layout leaves out.
                    if ((Reg::layout.modelled >> (8 * k)) & 0xFF) {
                        nvic.set_system_priority(first + k, static_cast<std::uint8_t>(kept.raw >> (8 * k)));
                    }
                }
            });
    }
};

Scb::Scb(Reporter &reporter, Nvic &nvic, std::function<std::uint32_t()> vectactive)
    : nvic_(nvic), vectactive_(std::move(vectactive)), regs_(std::make_unique<Registers>(reporter)) {
    use_bank(regs_->bank);
    Registers &r = *regs_;
    mmio::RegisterBank &bank = r.bank;
    bank.add<CPUID>(r.cpuid);
    bank.add<ICSR>()
        .value([this] {
            mmio::Value<ICSR> v{0};
            VECTACTIVE::set(v, vectactive_());
            // With nothing pending, VECTPENDING keeps the 0 it started with.
            if (const auto p = nvic_.most_urgent_pending()) {
                VECTPENDING::set(v, static_cast<std::uint32_t>(*p));
            }
            // The scan starts at the first external interrupt, so a pending SysTick or PendSV
            // alone leaves ISRPENDING at 0.
            for (int e = exception::FirstIrq; e < Nvic::kExceptions; ++e) {
                if (nvic_.pending(e)) {
                    ISRPENDING::set(v, 1);
                    break;
                }
            }
            // One active exception, or none, gives 1; a handler that has preempted another makes
            // the count 2 and the bit 0.
            RETTOBASE::set(v, nvic_.active_count() <= 1 ? 1 : 0);
            PENDSTSET::set(v, nvic_.pending(exception::SysTick) ? 1 : 0);
            PENDSVSET::set(v, nvic_.pending(exception::PendSv) ? 1 : 0);
            NMIPENDSET::set(v, nvic_.pending(exception::Nmi) ? 1 : 0);
            return v;
        })
        .write([this](mmio::Value<ICSR> written) {
            mmio::apply_write(mmio::Value<ICSR>{0}, written.raw, regs_->bank.reporter(), regs_->bank.peripheral());
            // Set is handled before clear, so a write with both bits pends the exception and then
            // unpends it.
            if (PENDSTSET::get(written)) {
                nvic_.pend(exception::SysTick);
            }
            if (PENDSTCLR::get(written)) {
                nvic_.unpend(exception::SysTick);
            }
            if (PENDSVSET::get(written)) {
                nvic_.pend(exception::PendSv);
            }
            if (PENDSVCLR::get(written)) {
                nvic_.unpend(exception::PendSv);
            }
            if (NMIPENDSET::get(written)) {
                nvic_.pend(exception::Nmi);
            }
        });
    bank.add<VTOR>(r.vtor);
    bank.add<AIRCR>()
        .value([this] {
            mmio::Value<AIRCR> v{0};
            // Reads return the status key, not the key a write must carry, so a read-modify-write
            // has to replace this field or the write is ignored.
            VECTKEY::set(v, kVectKeyStat);
            PRIGROUP::set(v, nvic_.prigroup());
            return v;
        })
        .write([this](mmio::Value<AIRCR> written) {
            // Writes without VECTKEY are ignored (B3.2.6).
            if (VECTKEY::get(written) != kVectKey) {
                // Returning here leaves the priority grouping as it was, and a reset request in
                // the same write is not reported.
                regs_->bank.reporter().report(ReportKind::NotHonoured, "SCB.AIRCR written without VECTKEY");
                return;
            }
            mmio::apply_write(mmio::Value<AIRCR>{}, written.raw, regs_->bank.reporter(), regs_->bank.peripheral());
            nvic_.set_prigroup(PRIGROUP::get(written));
            // No system reset is modelled: the request is reported.
            if (SYSRESETREQ::get(written)) {
                regs_->bank.reporter().report(ReportKind::NotModelled, "SCB.AIRCR.SYSRESETREQ");
            }
        });
    bank.add<SCR>(r.scr);
    bank.add<CCR>(r.ccr);
    r.add_shpr<SHPR1>(nvic_, exception::MemManage);
    // SHPR2 covers exceptions 8 to 11, of which ARMv7-M defines only SVCall, number 11.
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
    // CPACR = 0x00F00000 sets both fields to 11 and passes; 0x00300000 sets CP10 alone and fails.
    const auto granted = [](std::uint32_t field) { return (field & 1) != 0; };
    return granted(CP10::get(regs_->cpacr)) && granted(CP11::get(regs_->cpacr));
}
std::uint32_t Scb::ccr() const { return regs_->ccr.raw; }

// Flags add up over successive faults until software clears them. Only the two data bus causes use
// the address, and a later one overwrites BFAR; the other causes leave BFAR and BFARVALID alone.
// FORCED is set whatever the cause.
void Scb::record_fault(FaultCause cause, std::uint32_t address) {
    mmio::Value<CFSR> &cfsr = regs_->cfsr;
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
