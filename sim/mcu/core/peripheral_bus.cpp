/*
 * Keeps the attached models in base order and finds the one that decodes an address, by binary
 * search when the last model hit does not match, or by a plain scan for peeks.
 */
#include "core/peripheral_bus.h"

#include <string>

#include "core/engine.h"
#include "registers/register_field.h"

namespace tolvenor::mcu {

namespace {
constexpr std::uint32_t kBitBandAlias = 0x42000000, kBitBandAliasEnd = 0x44000000;
}

void PeripheralBus::attach(Peripheral &p) {
    auto &v = peripherals_;
    // The binary search in find_slow relies on this order.
    v.insert(std::upper_bound(v.begin(), v.end(), &p,
                              [](const Peripheral *a, const Peripheral *b) { return a->base() < b->base(); }),
             &p);
    last_hit_ = nullptr;
}

Peripheral *PeripheralBus::find_slow(std::uint32_t addr) {
    auto it = std::upper_bound(peripherals_.begin(), peripherals_.end(), addr,
                               [](std::uint32_t a, const Peripheral *p) { return a < p->base(); });
    if (it == peripherals_.begin()) {
        return nullptr;
    }
    Peripheral *p = *(it - 1);
    // The nearest base at or below `addr` may belong to a model that ends before it.
    if (addr - p->base() >= p->size()) {
        return nullptr;
    }
    last_hit_ = p;
    return p;
}

bool PeripheralBus::peek(std::uint32_t address, unsigned size, std::uint32_t &value) const {
    for (const Peripheral *p : peripherals_) {
        // An address below the base wraps to a large unsigned difference, so one comparison
        // rejects both sides.
        if (address - p->base() >= p->size()) {
            continue;
        }
        const std::uint32_t off = address - p->base();
        // Models are peeked by aligned word: a halfword at offset 6 is the word at 4, shifted
        // right by 16 and masked.
        const std::uint32_t word = p->peek(off & ~3u);
        value = size == 4 ? word : (word >> (8 * (off & 3))) & (size == 1 ? 0xFFu : 0xFFFFu);
        return true;
    }
    return false;
}

void PeripheralBus::report_unmapped(std::uint32_t addr, const char *what) {
    if (addr >= kBitBandAlias && addr < kBitBandAliasEnd) {
        reporter_.report(ReportKind::NotModelled, std::string("bit-band ") + what + " at " + mmio::hex32(addr));
    } else {
        reporter_.report(ReportKind::NotHonoured, "no register at " + mmio::hex32(addr));
    }
}

} // namespace tolvenor::mcu
