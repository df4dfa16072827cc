#include "tolvenor/mcu/scb.h"

#include <cstdio>
#include <string>

#include "register_field.h"

namespace tolvenor::mcu {

namespace {
// Offsets from 0xE000ED00.
constexpr std::uint32_t kCpuid = 0x00, kIcsr = 0x04, kVtor = 0x08, kAircr = 0x0C, kScr = 0x10, kCcr = 0x14;
constexpr std::uint32_t kShpr1 = 0x18, kShpr3 = 0x20, kShcsr = 0x24, kCfsr = 0x28, kHfsr = 0x2C;
constexpr std::uint32_t kDfsr = 0x30, kMmfar = 0x34, kBfar = 0x38, kAfsr = 0x3C, kCpacr = 0x88;
constexpr std::uint32_t kFpccr = 0x234, kFpcar = 0x238, kFpdscr = 0x23C;

constexpr std::uint32_t kCpuidValue = 0x410FC241; // Cortex-M4 r0p1
constexpr std::uint32_t kCcrReset = 1u << 9;      // STKALIGN
constexpr std::uint32_t kFpccrReset = 0xC0000000; // ASPEN, LSPEN
constexpr std::uint32_t kVtorMask = 0xFFFFFE00;   // TBLOFF, 512-byte aligned for 113 vectors

// ICSR fields
constexpr std::uint32_t kRetToBase = 1u << 11, kIsrPending = 1u << 22;
constexpr std::uint32_t kPendStClr = 1u << 25, kPendStSet = 1u << 26, kPendSvClr = 1u << 27, kPendSvSet = 1u << 28;
constexpr std::uint32_t kNmiPendSet = 1u << 31;
// AIRCR fields
constexpr std::uint32_t kVectKey = 0x05FA, kVectKeyStat = 0xFA05, kSysResetReq = 1u << 2, kPrigroupShift = 8;
// CFSR/HFSR bits
constexpr std::uint32_t kIbusErr = 1u << 8, kPreciseErr = 1u << 9, kBfarValid = 1u << 15;
constexpr std::uint32_t kUndefInstr = 1u << 16, kInvState = 1u << 17, kNoCp = 1u << 19, kForced = 1u << 30;
// SHCSR writable enables and active/pending bits
constexpr std::uint32_t kShcsrWritable = 0x0007FD8B;
} // namespace

Scb::Scb(Reporter &reporter, Nvic &nvic, std::function<std::uint32_t()> vectactive)
    : reporter_(reporter), nvic_(nvic), vectactive_(std::move(vectactive)) {
    reset();
}

void Scb::reset() {
    vtor_ = 0;
    scr_ = 0;
    ccr_ = kCcrReset;
    shcsr_ = 0;
    cfsr_ = hfsr_ = mmfar_ = bfar_ = 0;
    cpacr_ = 0;
    fpccr_ = kFpccrReset;
    fpcar_ = fpdscr_ = 0;
}

bool Scb::decodes(std::uint32_t offset) const {
    return (offset <= kAfsr) || offset == kCpacr || (offset >= kFpccr && offset <= kFpdscr);
}

std::uint32_t Scb::peek(std::uint32_t offset) const {
    switch (offset) {
    case kCpuid: return kCpuidValue;
    case kIcsr: {
        std::uint32_t v = vectactive_() & 0x1FF;
        if (const auto p = nvic_.most_urgent_pending()) v |= static_cast<std::uint32_t>(*p) << 12;
        for (int e = exception::FirstIrq; e < Nvic::kExceptions; ++e)
            if (nvic_.pending(e)) { v |= kIsrPending; break; }
        if (nvic_.active_count() <= 1) v |= kRetToBase;
        if (nvic_.pending(exception::SysTick)) v |= kPendStSet;
        if (nvic_.pending(exception::PendSv)) v |= kPendSvSet;
        if (nvic_.pending(exception::Nmi)) v |= kNmiPendSet;
        return v;
    }
    case kVtor: return vtor_;
    case kAircr: return (kVectKeyStat << 16) | (nvic_.prigroup() << kPrigroupShift);
    case kScr: return scr_;
    case kCcr: return ccr_;
    case kShpr1:
    case kShpr1 + 4:
    case kShpr3: {
        std::uint32_t v = 0;
        const int first = 4 + static_cast<int>(offset - kShpr1);
        for (int k = 0; k < 4; ++k) v |= std::uint32_t{nvic_.system_priority_byte(first + k)} << (8 * k);
        return v;
    }
    case kShcsr: return shcsr_;
    case kCfsr: return cfsr_;
    case kHfsr: return hfsr_;
    case kMmfar: return mmfar_;
    case kBfar: return bfar_;
    case kCpacr: return cpacr_;
    case kFpccr: return fpccr_;
    case kFpcar: return fpcar_;
    case kFpdscr: return fpdscr_;
    default: return 0;
    }
}

std::uint32_t Scb::read(std::uint32_t offset) { return peek(offset); }

void Scb::write(std::uint32_t offset, std::uint32_t value) {
    const std::string where = "SCB " + reg::hex32(0xE000ED00 + offset);
    switch (offset) {
    case kIcsr:
        if (value & kPendStSet) nvic_.pend(exception::SysTick);
        if (value & kPendStClr) nvic_.unpend(exception::SysTick);
        if (value & kPendSvSet) nvic_.pend(exception::PendSv);
        if (value & kPendSvClr) nvic_.unpend(exception::PendSv);
        if (value & kNmiPendSet) nvic_.pend(exception::Nmi);
        break;
    case kVtor:
        if (value & ~kVtorMask) reporter_.report(ReportKind::NotHonoured, "SCB.VTOR written with an unaligned table offset " + reg::hex32(value));
        vtor_ = value & kVtorMask;
        break;
    case kAircr:
        // Writes without VECTKEY are ignored (B3.2.6).
        if ((value >> 16) != kVectKey) {
            reporter_.report(ReportKind::NotHonoured, "SCB.AIRCR written without VECTKEY");
            break;
        }
        nvic_.set_prigroup((value >> kPrigroupShift) & 7);
        if (value & kSysResetReq) {
            if (reset_request_) reset_request_();
            else reporter_.report(ReportKind::NotModelled, "SCB.AIRCR.SYSRESETREQ");
        }
        break;
    case kScr:
        if (value) reporter_.report(ReportKind::NotModelled, "SCB.SCR sleep settings " + reg::hex32(value));
        scr_ = value & 0x16;
        break;
    case kCcr: ccr_ = (value & 0x31B) | kCcrReset; break;
    case kShpr1:
    case kShpr1 + 4:
    case kShpr3: {
        const int first = 4 + static_cast<int>(offset - kShpr1);
        for (int k = 0; k < 4; ++k) nvic_.set_system_priority(first + k, static_cast<std::uint8_t>(value >> (8 * k)));
        break;
    }
    case kShcsr:
        if (value & 0x00070000) reporter_.report(ReportKind::NotModelled, "separate MemManage/BusFault/UsageFault handlers");
        shcsr_ = value & kShcsrWritable;
        break;
    case kCfsr: cfsr_ &= ~value; break; // write one to clear
    case kHfsr: hfsr_ &= ~value; break;
    case kMmfar: mmfar_ = value; break;
    case kBfar: bfar_ = value; break;
    case kCpacr: cpacr_ = value & 0x00F00000; break; // only CP10/CP11 exist
    case kFpccr: fpccr_ = value & 0xC00001FB; break;
    case kFpcar: fpcar_ = value & ~7u; break;
    case kFpdscr: fpdscr_ = value & 0x07C00000; break;
    case kCpuid:
    case kDfsr:
    case kAfsr: reporter_.report(ReportKind::NotHonoured, where + " is read-only"); break;
    default: reporter_.report(ReportKind::NotHonoured, "no SCB register at " + reg::hex32(0xE000ED00 + offset)); break;
    }
}

void Scb::record_fault(FaultCause cause, std::uint32_t address) {
    switch (cause) {
    case FaultCause::BusRead:
    case FaultCause::BusWrite:
        cfsr_ |= kPreciseErr | kBfarValid;
        bfar_ = address;
        break;
    case FaultCause::Fetch: cfsr_ |= kIbusErr; break;
    case FaultCause::Undefined: cfsr_ |= kUndefInstr; break;
    case FaultCause::InvalidState: cfsr_ |= kInvState; break;
    case FaultCause::NoCoprocessor: cfsr_ |= kNoCp; break;
    }
    // The configurable faults are disabled: they escalate to HardFault.
    hfsr_ |= kForced;
}

} // namespace tolvenor::mcu
