/*
 * Serves the 4 KiB space at 0xE000E000 by passing each access to the block that owns its offset.
 * Reads, writes, peeks and stability queries go through route(), which picks a block and rebases
 * the offset for it. Offsets that no range claims fall to the private Registers, whose bank holds
 * ICTR, ACTLR and STIR. A reset covers those registers and the three blocks passed in.
 */
#include "tolvenor/mcu/scs.h"

#include "peripherals/scs_registers.h"
#include "registers/register_bank.h"

namespace tolvenor::mcu {

namespace scs {
// Where the blocks sit in the space.
struct Range {
    std::uint32_t first, end; // [first, end) in the space
    std::uint32_t block_base; // what offset 0 of the block is in the space
};
constexpr Range kSysTick{0x010, 0x020, 0x010};
// Ends below 0xF00, so STIR stays with the space's own registers although writing it pends an NVIC
// line.
constexpr Range kNvic{0x100, 0xD00, 0x100};
constexpr Range kScb{0xD00, 0xD90, 0xD00};
// Base 0xD00 differs from the start: 0xF34 becomes 0x234, where the SCB registers declare FPCCR.
constexpr Range kFp{0xF34, 0xF40, 0xD00}; // FPCCR, FPCAR, FPDSCR: the SCB's
constexpr bool in(const Range &r, std::uint32_t offset) { return offset >= r.first && offset < r.end; }

} // namespace scs

using namespace scs;

// The space's own registers are a small Peripheral of their own, so that
// route() can hand out one kind of target.
struct SystemControlSpace::Registers final : Peripheral {
    Registers(Reporter &reporter, Nvic &nvic) : bank("SCS", reporter, mmio::Sizes::Word) {
        bank.add<ICTR>(ictr);
        bank.add<ACTLR>(actlr);
        // The handler captures this, so the object must keep its address; the owner holds it
        // through a unique_ptr.
        bank.add<STIR>().write([this, &nvic](mmio::Value<STIR> written) {
            // STIR stores nothing, so the result is dropped and the call matters only for what it
            // reports.
            mmio::apply_write(mmio::Value<STIR>{}, written.raw, bank.reporter(), bank.peripheral());
            const int irq = static_cast<int>(INTID::get(written));
            // INTID has nine bits and can name up to 511; numbers from kIrqs upwards pend nothing.
            if (irq < Nvic::kIrqs) {
                nvic.pend(exception::FirstIrq + irq);
            }
        });
    }
    std::string_view name() const override { return "SCS"; }
    std::uint32_t base() const override { return 0xE000E000; }
    std::uint32_t size() const override { return 0x1000; }
    void reset() override { bank.reset(); }
    std::uint32_t read(std::uint32_t offset, unsigned size) override { return bank.read(offset, size); }
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override { bank.write(offset, value, size); }
    std::uint32_t peek(std::uint32_t offset) const override { return bank.peek(offset); }
    bool read_is_stable(std::uint32_t offset) const override { return bank.read_is_stable(offset); }

    mmio::Value<ICTR> ictr;
    mmio::Value<ACTLR> actlr;
    mmio::RegisterBank bank;
};

SystemControlSpace::SystemControlSpace(Reporter &reporter, Nvic &nvic, Scb &scb, SysTick &systick)
    : nvic_(nvic), scb_(scb), systick_(systick), regs_(std::make_unique<Registers>(reporter, nvic)) {}

// Defined here because unique_ptr needs the complete Registers type to delete it.
SystemControlSpace::~SystemControlSpace() = default;

// Lists the space's own bank only, not the registers of the routed blocks.
std::span<const RegisterInfo> SystemControlSpace::registers() const { return regs_->bank.registers(); }

// The ranges do not overlap, so the order of the tests is free. Gaps such as 0x020 to 0x0FF reach
// regs_ with the offset unchanged.
SystemControlSpace::Target SystemControlSpace::route(std::uint32_t offset) const {
    if (in(kSysTick, offset)) {
        return {systick_, offset - kSysTick.block_base};
    }
    if (in(kNvic, offset)) {
        return {nvic_, offset - kNvic.block_base};
    }
    if (in(kScb, offset)) {
        return {scb_, offset - kScb.block_base};
    }
    if (in(kFp, offset)) {
        return {scb_, offset - kFp.block_base};
    }
    return {*regs_, offset};
}

void SystemControlSpace::reset() {
    regs_->reset();
    nvic_.reset();
    scb_.reset();
    systick_.reset();
}

std::uint32_t SystemControlSpace::read(std::uint32_t offset, unsigned size) {
    const Target t = route(offset);
    return t.block.read(t.offset, size);
}

void SystemControlSpace::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    const Target t = route(offset);
    t.block.write(t.offset, value, size);
}

std::uint32_t SystemControlSpace::peek(std::uint32_t offset) const {
    const Target t = route(offset);
    return t.block.peek(t.offset);
}

// Offset 0x018, for example, asks SysTick about 0x8, its VAL, which is stable only while the
// counter is off.
bool SystemControlSpace::read_is_stable(std::uint32_t offset) const {
    const Target t = route(offset);
    return t.block.read_is_stable(t.offset);
}

} // namespace tolvenor::mcu
