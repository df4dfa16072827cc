/*
 * Carries out bus accesses to a model's registers from their declarations: an offset becomes an
 * entry through a table indexed by word, and the access is then checked against the clock gate and
 * handed to that entry's hooks or stored word. Entries and register infos are parallel, so one
 * index serves both. Peek and reset bypass the clock gate and the on_read and write hooks.
 * BankedPeripheral forwards its interface here.
 */
#include "registers/register_bank.h"

#include <cassert>

#include "tolvenor/mcu/banked_peripheral.h"

namespace tolvenor::mcu::mmio {

namespace {
std::string_view size_name(unsigned size) {
    switch (size) {
    case 1: return "byte";
    case 2: return "half-word";
    default: return "word";
    }
}

std::string_view sizes_name(Sizes sizes) {
    switch (sizes) {
    case Sizes::Word: return "word accesses only";
    case Sizes::HalfWordOrWord: return "half-word and word accesses only";
    case Sizes::Any: return "byte, half-word and word accesses";
    }
    return {};
}
} // namespace

RegisterBank::RegisterBank(std::string peripheral, Reporter &reporter, Sizes sizes)
    : peripheral_(std::move(peripheral)), reporter_(reporter), sizes_(sizes) {}

void RegisterBank::gate(const ClockTree &clocks, ClockGate gate) {
    // Only the address is kept, so the clock tree must outlive the bank. A bank without a gate
    // counts as clocked.
    clocks_ = &clocks;
    gate_ = gate;
}

void RegisterBank::index(std::uint32_t offset) {
    const std::size_t word = offset / 4;
    // Offset 0x0C is word 3, so a shorter table grows to four slots; the new ones hold -1, which
    // makes find() return null for gaps between registers.
    if (by_word_.size() <= word) {
        by_word_.resize(word + 1, -1);
    }
    assert(by_word_[word] < 0 && "two registers at one offset");
    // The index comes from the size of entries_, so the entry must be pushed before this runs.
    by_word_[word] = static_cast<std::int16_t>(entries_.size() - 1);
}

const detail::Entry *RegisterBank::find(std::uint32_t word) const {
    const std::size_t i = word / 4;
    if (i >= by_word_.size() || by_word_[i] < 0) {
        return nullptr;
    }
    return &entries_[static_cast<std::size_t>(by_word_[i])];
}

bool RegisterBank::clocked() const { return !clocks_ || clocks_->enabled(gate_); }

std::uint32_t RegisterBank::current(const detail::Entry &e) const {
    // A value hook takes precedence over storage, so a register with both reads as computed.
    if (e.value) {
        return e.value();
    }
    return e.stored ? *e.stored : 0;
}

// Stores directly, so no write hook or after_write effect runs. The value comes from infos_
// because reset_value() changes it there, not in the layout.
void RegisterBank::reset() {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].stored) {
            *entries_[i].stored = infos_[i].reset;
        }
    }
}

std::uint32_t RegisterBank::peek(std::uint32_t offset) const {
    const detail::Entry *e = find(offset & ~3u);
    return e ? current(*e) : 0;
}

bool RegisterBank::read_is_stable(std::uint32_t offset) const {
    const detail::Entry *e = find(offset & ~3u);
    if (!e || !clocked()) {
        return false; // such a read is reported each time
    }
    if (e->stable) {
        return e->stable();
    }
    return !e->on_read;
}

std::uint32_t RegisterBank::read(std::uint32_t offset, unsigned size) {
    const detail::Entry *e = find(offset & ~3u);
    if (!e) {
        reporter_.report(ReportKind::NotHonoured,
                         peripheral_ + ": read at offset " + hex32(offset) + ", where there is no register");
        return 0;
    }
    // The entry's distance from the start of entries_ is its index in infos_.
    const std::string_view name = infos_[static_cast<std::size_t>(e - entries_.data())].name;
    if (!clocked()) {
        reporter_.report(ReportKind::NotHonoured,
                         peripheral_ + ": read of " + std::string(name) + " while its clock is off");
        return 0;
    }
    // Must come before current(), since it may change the state the value is computed from.
    if (before_read_) {
        before_read_();
    }
    // Taken before on_read, so a read that clears flags still returns them as they were.
    const std::uint32_t v = current(*e);
    if (e->on_read) {
        e->on_read();
    }
    return extract(v, offset, size);
}

void RegisterBank::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    const detail::Entry *e = find(offset & ~3u);
    if (!e) {
        reporter_.report(ReportKind::NotHonoured,
                         peripheral_ + ": write at offset " + hex32(offset) + ", where there is no register");
        return;
    }
    const std::string name(infos_[static_cast<std::size_t>(e - entries_.data())].name);
    if (!clocked()) {
        reporter_.report(ReportKind::NotHonoured, peripheral_ + ": write to " + name + " while its clock is off");
        return;
    }
    const Sizes sizes = e->sizes.value_or(sizes_);
    if (!allows(sizes, size)) {
        reporter_.report(ReportKind::NotHonoured, peripheral_ + ": " + std::string(size_name(size)) + " write to " +
                                                      name + " at offset " + hex32(offset) + "; " + peripheral_ +
                                                      " takes " + std::string(sizes_name(sizes)));
        return;
    }
    // With w1c bits 0x3 and a current value of 0x203, writing byte 0x05 at offset 1 merges over
    // 0x200 and gives 0x500. Without the mask it would give 0x503 and write 1 to both flags. A
    // word write replaces all lanes, so it needs no current value.
    const std::uint32_t base = size >= 4 ? 0 : current(*e) & ~e->cleared_on_merge;
    e->write(merge(base, offset, value, size));
    if (e->after_write) {
        e->after_write();
    }
}

} // namespace tolvenor::mcu::mmio

namespace tolvenor::mcu {

// These calls go through bank_, so the model must hand over its bank before the first of them.
void BankedPeripheral::reset() { bank_->reset(); }
std::uint32_t BankedPeripheral::read(std::uint32_t offset, unsigned size) { return bank_->read(offset, size); }
void BankedPeripheral::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    bank_->write(offset, value, size);
}
std::uint32_t BankedPeripheral::peek(std::uint32_t offset) const { return bank_->peek(offset); }
bool BankedPeripheral::read_is_stable(std::uint32_t offset) const { return bank_->read_is_stable(offset); }
std::span<const RegisterInfo> BankedPeripheral::registers() const { return bank_->registers(); }

} // namespace tolvenor::mcu
