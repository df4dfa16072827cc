/*
 * Routes each access in the system control space to the NVIC, SysTick or SCB model by its
 * word-aligned offset, and answers the few registers in between itself. The NVIC receives the
 * exact offset and size, while the other blocks work in whole words, so reads cut out the
 * addressed bytes afterwards and narrow writes are merged or reported beforehand. The peek path
 * returns 0 for an unmapped offset without a report; read and write report it.
 */
#include "tolvenor/mcu/scs.h"

#include <cstdio>
#include <string>

#include "register_field.h"

namespace tolvenor::mcu {

namespace {
constexpr std::uint32_t kIctr = 0x004, kActlr = 0x008;
constexpr std::uint32_t kSysTick = 0x010, kSysTickEnd = 0x020;
constexpr std::uint32_t kNvic = 0x100, kNvicEnd = 0x4F0;
constexpr std::uint32_t kScb = 0xD00, kScbEnd = 0xD90;
constexpr std::uint32_t kStir = 0xF00, kFp = 0xF34, kFpEnd = 0xF40;
// Number of 32-interrupt groups, rounded up, minus one: 33 interrupts would need two groups and
// give 1.
constexpr std::uint32_t kIctrValue = (Nvic::kIrqs + 31) / 32 - 1; // INTLINESNUM


// Moves the addressed bytes down to bit 0: for word 0x11223344, one byte at offset 2 shifts by 16
// and gives 0x22.
std::uint32_t lane(std::uint32_t word, std::uint32_t offset, unsigned size) {
    if (size == 4) return word;
    return (word >> (8 * (offset & 3))) & (size == 1 ? 0xFFu : 0xFFFFu);
}
} // namespace

void SystemControlSpace::reset() {
    actlr_ = 0;
    nvic_.reset();
    scb_.reset();
    systick_.reset();
}

std::uint32_t SystemControlSpace::peek(std::uint32_t offset) const {
    const std::uint32_t w = offset & ~3u;
    if (w == kIctr) return kIctrValue;
    if (w == kActlr) return actlr_;
    if (w >= kSysTick && w < kSysTickEnd) return systick_.peek(w - kSysTick);
    if (w >= kNvic && w < kNvicEnd) return nvic_.peek(w - kNvic);
    if (w >= kScb && w < kScbEnd) return scb_.peek(w - kScb);
    // The floating-point registers sit in the SCB's bank, so they too are rebased on kScb: 0xF34
    // becomes 0x234, the offset of FPCCR.
    if (w >= kFp && w < kFpEnd) return scb_.peek(w - kScb);
    return 0;
}

std::uint32_t SystemControlSpace::read(std::uint32_t offset, unsigned size) {
    const std::uint32_t w = offset & ~3u;
    if (w >= kNvic && w < kNvicEnd) return nvic_.read(offset - kNvic, size);
    if (w >= kSysTick && w < kSysTickEnd) return lane(systick_.read(w - kSysTick), offset, size);
    // The SCB range has holes; decodes() lets them fall through to the report below.
    if ((w >= kScb && w < kScbEnd && scb_.decodes(w - kScb)) || (w >= kFp && w < kFpEnd))
        return lane(scb_.read(w - kScb), offset, size);
    if (w == kIctr || w == kActlr) return lane(peek(w), offset, size);
    reporter_.report(ReportKind::NotHonoured, "no register at " + reg::hex32(base() + offset));
    return 0;
}

void SystemControlSpace::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    const std::uint32_t w = offset & ~3u;
    if (w >= kNvic && w < kNvicEnd) {
        nvic_.write(offset - kNvic, value, size);
        return;
    }
    // Outside the priority bytes, the SCS is written a word at a time here;
    // SHPR bytes are the one byte-wide case the firmware may use.
    if (size != 4) {
        if (w >= kScb + 0x18 && w < kScb + 0x24) {
            // The SCB takes whole words, so the neighbouring priorities are read first and written
            // back unchanged. A byte 0xF0 at 0xD22 has shift 16 and replaces only bits 23:16 of
            // the word at 0xD20.
            std::uint32_t word = scb_.peek(w - kScb);
            const std::uint32_t shift = 8 * (offset & 3);
            const std::uint32_t mask = (size == 1 ? 0xFFu : 0xFFFFu) << shift;
            word = (word & ~mask) | ((value << shift) & mask);
            scb_.write(w - kScb, word);
            return;
        }
        reporter_.report(ReportKind::NotModelled, std::to_string(size) + "-byte write to " + reg::hex32(base() + offset));
        return;
    }
    if (w >= kSysTick && w < kSysTickEnd) systick_.write(w - kSysTick, value);
    else if ((w >= kScb && w < kScbEnd && scb_.decodes(w - kScb)) || (w >= kFp && w < kFpEnd)) scb_.write(w - kScb, value);
    else if (w == kActlr) actlr_ = value & 0x307;
    else if (w == kStir) {
        // The written number counts from the first external interrupt, hence the FirstIrq offset;
        // numbers from kIrqs up pend nothing and are not reported.
        const int irq = static_cast<int>(value & 0x1FF);
        if (irq < Nvic::kIrqs) nvic_.pend(exception::FirstIrq + irq);
    } else if (w == kIctr) reporter_.report(ReportKind::NotHonoured, "ICTR is read-only");
    else reporter_.report(ReportKind::NotHonoured, "no register at " + reg::hex32(base() + offset));
}

bool SystemControlSpace::read_is_stable(std::uint32_t offset) const {
    const std::uint32_t w = offset & ~3u;
    if (w >= kSysTick && w < kSysTickEnd) return systick_.read_is_stable(w - kSysTick);
    // Everything else changes only through writes, exceptions or events.
    return (w >= kNvic && w < kNvicEnd) || (w >= kScb && w < kScbEnd) || w == kIctr || w == kActlr;
}

} // namespace tolvenor::mcu
