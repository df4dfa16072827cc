#include "core/exception_model.h"

#include <cstring>
#include <string>

#include "registers/register_field.h"

namespace tolvenor::mcu {

namespace {

// Values the processor writes to LR on exception entry (B1.5.8): return to
// thread mode on the main stack, or to handler mode. No FP frame: the model
// saves the FP registers itself.
constexpr std::uint32_t kExcReturnThread = 0xFFFFFFF9, kExcReturnHandler = 0xFFFFFFF1;
constexpr std::uint32_t kExcReturnToThread = 1u << 3, kExcReturnPsp = 1u << 2;
constexpr std::uint32_t kXpsrAlignBit = 1u << 9, kXpsrThumb = 1u << 24, kXpsrApsrMask = 0xF8000000;
constexpr std::uint32_t kCcrStkAlign = 1u << 9;

const std::array<int, 8> kFrameRegs{UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                    UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};

} // namespace

// Stacking goes straight to the SRAM buffer: no code runs from the stack,
// so the engine's translation cache needs no invalidation.
void ExceptionModel::write_word(std::uint32_t addr, std::uint32_t v) {
    if (std::uint8_t *p = memory_.sram_word(addr)) {
        std::memcpy(p, &v, 4);
    } else if (uc_mem_write(engine_.uc(), addr, &v, 4) != UC_ERR_OK) {
        fault_during_stacking(addr);
    }
}

std::uint32_t ExceptionModel::read_word(std::uint32_t addr) {
    std::uint32_t v = 0;
    if (const std::uint8_t *p = memory_.sram_word(addr)) {
        std::memcpy(&v, p, 4);
    } else if (uc_mem_read(engine_.uc(), addr, &v, 4) != UC_ERR_OK) {
        fault_during_stacking(addr);
    }
    return v;
}

void ExceptionModel::fault_during_stacking(std::uint32_t addr) {
    reporter_.report(ReportKind::NotHonoured, "exception stacking at " + mmio::hex32(addr) + " outside RAM");
}

void ExceptionModel::save_fp() {
    FpContext c;
    for (int i = 0; i < 16; ++i) {
        c.s[i] = engine_.get(UC_ARM_REG_S0 + i);
    }
    c.fpscr = engine_.get(UC_ARM_REG_FPSCR);
    fp_stack_.push_back(c);
}

void ExceptionModel::restore_fp() {
    if (fp_stack_.empty()) {
        return;
    }
    const FpContext &c = fp_stack_.back();
    for (int i = 0; i < 16; ++i) {
        engine_.set(UC_ARM_REG_S0 + i, c.s[i]);
    }
    engine_.set(UC_ARM_REG_FPSCR, c.fpscr);
    fp_stack_.pop_back();
}

// Entry (B1.5.6): stack R0-R3, R12, LR, return address, xPSR on the main
// stack (8-byte aligned when CCR.STKALIGN), then run the vector.
void ExceptionModel::enter_exception(int exc) {
    if (engine_.get(UC_ARM_REG_CONTROL) & 2) {
        reporter_.report(ReportKind::NotModelled, "exception taken while running on the process stack");
    }
    std::array<std::uint32_t, 8> frame{};
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = engine_.get(kFrameRegs[i]);
    }
    const std::uint32_t current = frame[7] & 0x1FF;
    std::uint32_t sp = engine_.get(UC_ARM_REG_SP);
    if ((scb_.ccr() & kCcrStkAlign) && (sp & 4)) {
        sp -= 4;
        frame[7] |= kXpsrAlignBit;
    } else {
        frame[7] &= ~kXpsrAlignBit;
    }
    sp -= 32;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        write_word(sp + 4 * static_cast<std::uint32_t>(i), frame[i]);
    }
    save_fp();
    engine_.set(UC_ARM_REG_SP, sp);
    engine_.set(UC_ARM_REG_LR, current == 0 ? kExcReturnThread : kExcReturnHandler);
    engine_.set(UC_ARM_REG_XPSR, (frame[7] & kXpsrApsrMask) | kXpsrThumb | static_cast<std::uint32_t>(exc));
    const std::uint32_t vector = read_word(scb_.vtor() + 4 * static_cast<std::uint32_t>(exc));
    engine_.set(UC_ARM_REG_PC, vector & ~1u);
    nvic_.activate(exc);
    ++stats_.exceptions;
}

void ExceptionModel::return_from_exception() {
    const std::uint32_t exc_return = engine_.get(UC_ARM_REG_PC) | 1;
    const std::uint32_t exc = engine_.ipsr();
    if (exc_return & kExcReturnPsp) {
        reporter_.report(ReportKind::NotModelled, "exception return to the process stack");
    }
    if (exc != 0) {
        nvic_.deactivate(exc);
    }
    std::uint32_t sp = engine_.get(UC_ARM_REG_SP);
    std::array<std::uint32_t, 8> frame{};
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = read_word(sp + 4 * static_cast<std::uint32_t>(i));
    }
    sp += 32;
    if (frame[7] & kXpsrAlignBit) {
        sp += 4;
    }
    for (std::size_t i = 0; i < 6; ++i) {
        engine_.set(kFrameRegs[i], frame[i]);
    }
    engine_.set(UC_ARM_REG_SP, sp);
    std::uint32_t xpsr = frame[7] & ~kXpsrAlignBit;
    if ((exc_return & kExcReturnToThread) && (xpsr & 0x1FF) != 0) {
        reporter_.report(ReportKind::NotHonoured, "return to thread mode with an exception number stacked");
        xpsr &= ~0x1FFu;
    }
    engine_.set(UC_ARM_REG_XPSR, xpsr);
    engine_.set(UC_ARM_REG_PC, frame[6] & ~1u);
    restore_fp();
}

void ExceptionModel::enter_hard_fault(FaultCause cause, std::uint32_t address) {
    const std::uint32_t current = engine_.ipsr();
    if (current == static_cast<std::uint32_t>(exception::HardFault) ||
        current == static_cast<std::uint32_t>(exception::Nmi)) {
        // A fault in the HardFault or NMI handler locks the processor up (B1.5.15).
        reporter_.report(ReportKind::NotHonoured, "lockup: fault at " + mmio::hex32(engine_.get(UC_ARM_REG_PC)) +
                                                      " in exception " + std::to_string(current));
        stuck_.lock_up();
        return;
    }
    scb_.record_fault(cause, address);
    enter_exception(exception::HardFault);
}

void ExceptionModel::handle_cpu_exception(std::uint32_t intno) {
    switch (intno) {
    case excp::kSwi: enter_exception(exception::SvCall); break;
    case excp::kUdef: enter_hard_fault(FaultCause::Undefined, 0); break;
    case excp::kNoCp: enter_hard_fault(FaultCause::NoCoprocessor, 0); break;
    case excp::kInvState: enter_hard_fault(FaultCause::InvalidState, 0); break;
    case excp::kBkpt: enter_hard_fault(FaultCause::Undefined, 0); break; // no debugger: escalates
    default:
        reporter_.report(ReportKind::NotModelled, "processor exception " + std::to_string(intno));
        enter_hard_fault(FaultCause::Undefined, 0);
        break;
    }
}

void ExceptionModel::take_pending() {
    // One at a time: each entry raises the execution priority.
    while (auto exc = nvic_.next_to_take(engine_.primask())) {
        enter_exception(*exc);
    }
    nvic_.take_changed();
}

} // namespace tolvenor::mcu
