// SYSCFG model: the EXTI line routing is modelled; the other registers hold
// their reset values and report a change as not modelled.
#include "tolvenor/mcu/syscfg.h"

#include <memory>

#include "peripherals/syscfg_registers.h"
#include "registers/register_bank.h"

namespace tolvenor::mcu {

namespace syscfg {
// EXTICRx: four bits per line; this package has ports A..H (0000..0111).
template <typename Reg>
void check_ports(mmio::Value<Reg> v, int first_line, Reporter &reporter) {
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t port = (v.raw >> (4 * i)) & 0xFu;
        if (port > 7) {
            reporter.report(ReportKind::NotHonoured, "SYSCFG.EXTICR: line " + std::to_string(first_line + i) +
                                                         " routed to port code " + std::to_string(port) +
                                                         ", which is reserved");
        }
    }
}
} // namespace syscfg

using namespace syscfg;

struct Syscfg::Registers {
    // RM0390 8.2: the SYSCFG registers are accessed by words.
    explicit Registers(Reporter &reporter) : bank("SYSCFG", reporter, mmio::Sizes::Word) {}
    mmio::Value<MEMRMP> memrmp;
    mmio::Value<PMC> pmc;
    mmio::Value<EXTICR1> exticr1;
    mmio::Value<EXTICR2> exticr2;
    mmio::Value<EXTICR3> exticr3;
    mmio::Value<EXTICR4> exticr4;
    mmio::Value<CMPCR> cmpcr;
    mmio::Value<CFGR> cfgr;
    mmio::RegisterBank bank;
};

Syscfg::Syscfg(Soc &soc) : soc_(soc), regs_(std::make_unique<Registers>(soc.reporter)) {
    use_bank(regs_->bank);
    mmio::RegisterBank &bank = regs_->bank;
    Reporter &reporter = soc.reporter;
    bank.gate(soc.clocks, ClockGate::SYSCFG);
    bank.add<MEMRMP>(regs_->memrmp);
    bank.add<PMC>(regs_->pmc);
    const auto routing = [&reporter](int first_line) {
        return [&reporter, first_line](auto, auto &next) { check_ports(next, first_line, reporter); };
    };
    bank.add<EXTICR1>(regs_->exticr1).on_write(routing(0));
    bank.add<EXTICR2>(regs_->exticr2).on_write(routing(4));
    bank.add<EXTICR3>(regs_->exticr3).on_write(routing(8));
    bank.add<EXTICR4>(regs_->exticr4).on_write(routing(12));
    bank.add<CMPCR>(regs_->cmpcr);
    bank.add<CFGR>(regs_->cfgr);
    reset();
}

Syscfg::~Syscfg() = default;

int Syscfg::exti_port(int line) const {
    if (line < 0 || line > 15) {
        return -1; // lines 16.. come from inside the chip, not from a port
    }
    const std::uint32_t routing[] = {regs_->exticr1.raw, regs_->exticr2.raw, regs_->exticr3.raw, regs_->exticr4.raw};
    return static_cast<int>((routing[line / 4] >> (4 * (line % 4))) & 0xFu);
}

} // namespace tolvenor::mcu
