// What the machine's users do between runs: load an image into its memories,
// and read its time, counts, registers and memory; the core peripherals it
// owns; the switches of the loop skipper and the stuck watch.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <unicorn/unicorn.h>

#include "core/machine_impl.h"
#include "registers/register_field.h"
#include "tolvenor/mcu/elf_image.h"
#include "tolvenor/mcu/machine.h"

namespace tolvenor::mcu {

void Machine::load(const ElfImage &image) {
    Memory &mem = impl_->memory;
    std::fill(mem.flash.begin(), mem.flash.end(), 0xFF);
    std::fill(mem.sram.begin(), mem.sram.end(), 0);
    for (const ElfSegment &seg : image.segments()) {
        std::uint8_t *dst = nullptr;
        const auto n = static_cast<std::uint32_t>(seg.bytes.size());
        if (seg.address >= kFlashBase && seg.address - kFlashBase + n <= kFlashSize) {
            dst = mem.flash.data() + (seg.address - kFlashBase);
        } else if (seg.address >= kSramBase && seg.address - kSramBase + n <= kSramSize) {
            dst = mem.sram.data() + (seg.address - kSramBase);
        }
        if (!dst) {
            throw std::runtime_error("image segment at " + mmio::hex32(seg.address) + " lies outside flash and SRAM");
        }
        std::memcpy(dst, seg.bytes.data(), n);
    }
    // Code and data changed under the engine's translation cache, and under
    // what the machine remembers of the code.
    uc_ctl_remove_cache(impl_->engine.uc(), 0, 0xFFFFFFFF);
    impl_->blocks.forget();
    impl_->skipper.forget_code();
}

Nanos Machine::now() const { return impl_->events.now(); }
std::uint64_t Machine::instructions() const { return impl_->clock.count(); }
std::uint32_t Machine::reg(int r) const { return impl_->engine.get(r); }
std::uint32_t Machine::pc() const { return impl_->engine.get(UC_ARM_REG_PC); }
bool Machine::primask() const { return impl_->engine.primask(); }

bool Machine::peek(std::uint32_t address, unsigned size, std::uint32_t &value) const {
    if (const std::uint8_t *p = impl_->memory.host_pointer(address, size)) {
        value = 0;
        std::memcpy(&value, p, size);
        return true;
    }
    return impl_->bus.peek(address, size, value);
}

Nvic &Machine::nvic() { return impl_->nvic; }
Scb &Machine::scb() { return impl_->scb; }
SysTick &Machine::systick() { return impl_->systick; }
IrqLines &Machine::irqs() { return impl_->nvic; }
void Machine::set_skip_polling(bool on) {
    impl_->skip_wanted = on;
    impl_->skipper.set_enabled(on);
}

void Machine::set_stuck_ranges(std::vector<CodeRange> ranges) { impl_->stuck.set_ranges(std::move(ranges)); }
std::optional<std::string> Machine::stuck_in() const { return impl_->stuck.verdict(); }
const MachineStats &Machine::stats() const { return impl_->stats; }

} // namespace tolvenor::mcu
