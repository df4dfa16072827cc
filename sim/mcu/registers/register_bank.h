// One declaration per register, one bus dispatch per model.
//
// A model keeps its registers as typed values (register_field.h) and declares
// each of them once in a RegisterBank: offset, reset value and bit classes come
// from the register's tag; how it reads, how it takes a write and whether a
// read is stable come from the hooks given with it. The bank then implements
// Peripheral::read, write, peek, read_is_stable and reset for the model, with
// the same prologue and the same report wording for every peripheral:
//
//   - no register at the offset:  "PWR: read at offset 0x00000008, where there is no register"
//                                 "PWR: write at offset 0x00000008, where there is no register"
//   - clock gate off:             "PWR: read of CSR while its clock is off" (reads return 0)
//                                 "PWR: write to CR while its clock is off" (the write is dropped)
//   - access size not supported:  "PWR: byte write to CR at offset 0x00000001; PWR takes half-word and word
//                                  accesses only" (the write is dropped)
//   - bits a write cannot set:    the reports of mmio::apply_write ("PWR.CR: reserved bits ...").
//
// Reads of any size return the addressed byte lanes of the register's value.
// A narrow write is merged into the addressed lanes of the current value, with
// the rc_w1 (w1c) and write-only (action) bits of the other lanes taken as 0,
// so that writing one lane never clears a flag or fires a trigger in another.
// The hooks always see the full 32-bit word.
//
// A model's registers, PWR (pwr_registers.h, pwr.cpp) as the example:
//
//   1. Declare the registers once, in `<model>_registers.h` beside the model,
//      in the model's namespace (tolvenor::mcu::pwr): one TOLVENOR_REGISTER
//      per register, with its offset and its bit classes (register_field.h),
//      and its fields under the manual's names:
//
//        TOLVENOR_REGISTER(CR, 0x00, Layout{.reset = 0x0000C000, .modelled = 0x0000C000, ...});
//        using VOS = Field<CR, 14, 2>;
//
//      Tests include the same header and write pwr::CR::offset or
//      pwr::VOSRDY::mask, never the numbers again.
//   2. In the model's .cpp, a private `struct Pwr::Registers` holds each stored
//      register as a typed value, `mmio::Value<CR> cr;`, and the bank after
//      them, `mmio::RegisterBank bank;` (its constructor names the peripheral
//      and the access sizes it takes). The public header only forward-declares
//      it and keeps `std::unique_ptr<Registers> regs_`, so the models' users
//      never see the register headers.
//   3. The model derives from BankedPeripheral (tolvenor/mcu/banked_peripheral.h).
//      Its constructor hands it the bank, `use_bank(regs_->bank);`, sets the
//      clock gate, declares every register once, in offset order, with its
//      hooks, and ends with reset():
//
//        bank.gate(soc.clocks, ClockGate::PWR);
//        bank.add<CR>(regs_->cr).on_write([this](mmio::Value<CR> old, mmio::Value<CR> &next) { ... });
//        bank.add<CSR>(regs_->csr).value([this] { ... VOSRDY from the PLL ... });
//
//      add<Reg>(value) declares a stored register; add<Reg>() one without
//      storage (computed by .value(), or write-only). BankedPeripheral answers
//      read, write, peek, read_is_stable and registers from the bank; a model
//      with state of its own overrides reset(), calls BankedPeripheral::reset()
//      (every stored register back to its reset value) and then resets that.
//
// Hooks, all optional, all typed by the register's tag (a hook of one register
// cannot take another's value):
//
//   .value(fn() -> Value<Reg>)     what the register reads as, without side effect (peek and read);
//                                  default: the stored value (0 without storage).
//   .on_read(fn())                 side effect of a bus read (clearing sequences, popping a data
//                                  register). Runs after the value is taken. Makes the read unstable
//                                  unless .stable_when() says otherwise.
//   .on_write(fn(Value<Reg> old, Value<Reg> &next))
//                                  runs after the layout sorted the written word (apply_write: reserved,
//                                  read-only and unmodelled bits reported, stored bits taken) and before
//                                  `next` is stored; may report and refuse changes by editing `next`.
//   .write(fn(Value<Reg> written)) replaces the default store: the hook gets the full written word and
//                                  does everything itself (rc_w1 flags, triggers, locked registers, data
//                                  registers). mmio::apply_write is at hand for the bit-class reports.
//   .after_write(fn())             effect after the register took the write (update_irq, re-checks).
//   .stable_when(fn() -> bool)     read_is_stable for this register; default: true without .on_read,
//                                  false with it. A read is stable when it has no side effect and the
//                                  value cannot change before the next scheduled event.
//   .unstable()                    shorthand for a register that always changes (free-running counters).
//   .sizes(Sizes)                  access sizes of this register when they differ from the bank's.
//   .reset_value(v)                reset value when it differs per instance (GPIO ports).
//
// For the whole bank: before_read(fn()) runs ahead of every read let through.
//
// The bank captures `this` in the hooks, so it and its model are neither copied nor moved.
#pragma once

#include <cassert>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "registers/register_field.h"
#include "tolvenor/mcu/peripheral.h"
#include "tolvenor/mcu/register_info.h"

namespace tolvenor::mcu::mmio {

// Bus access sizes a register takes (bit n set: n-byte accesses). RM0390 says
// per peripheral which sizes its registers take; the others are not honoured.
enum class Sizes : std::uint8_t {
    Word = 4,
    HalfWordOrWord = 2 | 4,
    Any = 1 | 2 | 4,
};
constexpr bool allows(Sizes sizes, unsigned size) { return size <= 4 && (static_cast<unsigned>(sizes) & size) != 0; }

class RegisterBank;

namespace detail {
// One declared register, type-erased. The typed hooks are wrapped by Declare<Reg>.
struct Entry {
    std::uint32_t *stored = nullptr;    // the model's Value<Reg>::raw, or null
    std::uint32_t cleared_on_merge = 0; // rc_w1 and write-only bits: 0 in the lanes a narrow write does not address
    std::optional<Sizes> sizes;
    std::function<std::uint32_t()> value;
    std::function<void()> on_read;
    std::function<void(std::uint32_t)> write; // the full written word
    std::function<void()> after_write;
    std::function<bool()> stable;
};
} // namespace detail

// The builder add<Reg>() returns: hooks are typed by Reg.
template <typename Reg>
class Declare {
public:
    Declare &value(std::function<Value<Reg>()> fn) {
        entry().value = [fn = std::move(fn)] { return fn().raw; };
        return *this;
    }
    Declare &on_read(std::function<void()> fn) {
        entry().on_read = std::move(fn);
        return *this;
    }
    Declare &on_write(std::function<void(Value<Reg>, Value<Reg> &)> fn);
    Declare &write(std::function<void(Value<Reg>)> fn) {
        entry().write = [fn = std::move(fn)](std::uint32_t full) { fn(Value<Reg>{full}); };
        return *this;
    }
    Declare &after_write(std::function<void()> fn) {
        entry().after_write = std::move(fn);
        return *this;
    }
    Declare &stable_when(std::function<bool()> fn) {
        entry().stable = std::move(fn);
        return *this;
    }
    Declare &unstable() {
        return stable_when([] { return false; });
    }
    Declare &sizes(Sizes s) {
        entry().sizes = s;
        return *this;
    }
    Declare &reset_value(std::uint32_t v);

private:
    friend class RegisterBank;
    Declare(RegisterBank &bank, std::size_t index) : bank_(bank), index_(index) {}
    detail::Entry &entry();

    RegisterBank &bank_;
    std::size_t index_;
};

class RegisterBank {
public:
    // `peripheral` names the model in reports; `sizes` are the access sizes
    // its registers take unless a register says otherwise.
    RegisterBank(std::string peripheral, Reporter &reporter, Sizes sizes);
    RegisterBank(const RegisterBank &) = delete;
    RegisterBank &operator=(const RegisterBank &) = delete;

    // Reads and writes are refused while this clock gate is off.
    void gate(const ClockTree &clocks, ClockGate gate);
    // Runs on every read the bank lets through (a register at the offset, the
    // clock on) before the register's value is taken: for a model that brings
    // its state up to date on the next access (I2C: a START waiting for the bus).
    void before_read(std::function<void()> fn) { before_read_ = std::move(fn); }

    template <typename Reg>
    Declare<Reg> add(Value<Reg> &stored) {
        return declare<Reg>(&stored.raw);
    }
    template <typename Reg>
    Declare<Reg> add() {
        return declare<Reg>(nullptr);
    }

    std::span<const RegisterInfo> registers() const { return infos_; }
    const std::string &peripheral() const { return peripheral_; }
    Reporter &reporter() const { return reporter_; }

    // Peripheral's interface, implemented once for every model.
    void reset();
    std::uint32_t read(std::uint32_t offset, unsigned size);
    void write(std::uint32_t offset, std::uint32_t value, unsigned size);
    std::uint32_t peek(std::uint32_t offset) const;
    bool read_is_stable(std::uint32_t offset) const;

private:
    template <typename Reg>
    friend class Declare;

    template <typename Reg>
    Declare<Reg> declare(std::uint32_t *stored);
    const detail::Entry *find(std::uint32_t word) const;
    void index(std::uint32_t offset); // the entry just added
    std::uint32_t current(const detail::Entry &e) const;
    bool clocked() const;

    std::string peripheral_;
    Reporter &reporter_;
    Sizes sizes_;
    const ClockTree *clocks_ = nullptr;
    ClockGate gate_{};
    std::function<void()> before_read_;
    std::vector<detail::Entry> entries_; // parallel to infos_
    std::vector<RegisterInfo> infos_;
    std::vector<std::int16_t> by_word_; // offset / 4 -> index in entries_, -1 where there is no register
};

template <typename Reg>
Declare<Reg> RegisterBank::declare(std::uint32_t *stored) {
    static_assert(Reg::offset % 4 == 0, "registers are word aligned");
    detail::Entry e;
    e.stored = stored;
    e.cleared_on_merge = Reg::layout.w1c | Reg::layout.action;
    if (stored) {
        // Default write: the layout sorts the bits, the stored ones are kept.
        e.write = [this, stored](std::uint32_t full) {
            *stored = apply_write(Value<Reg>{*stored}, full, reporter_, peripheral_).raw;
        };
    } else {
        // Nothing stored: the layout still reports what the hardware would not take.
        e.write = [this](std::uint32_t full) { apply_write(Value<Reg>{0}, full, reporter_, peripheral_); };
    }
    entries_.push_back(std::move(e));
    infos_.push_back(info<Reg>());
    index(Reg::offset);
    return Declare<Reg>(*this, entries_.size() - 1);
}

template <typename Reg>
detail::Entry &Declare<Reg>::entry() {
    return bank_.entries_[index_];
}

template <typename Reg>
Declare<Reg> &Declare<Reg>::on_write(std::function<void(Value<Reg>, Value<Reg> &)> fn) {
    std::uint32_t *stored = entry().stored;
    assert(stored && "on_write needs a stored register: add<Reg>(member)");
    RegisterBank &bank = bank_;
    entry().write = [&bank, stored, fn = std::move(fn)](std::uint32_t full) {
        const Value<Reg> old{*stored};
        Value<Reg> next = apply_write(old, full, bank.reporter_, bank.peripheral_);
        fn(old, next);
        *stored = next.raw;
    };
    return *this;
}

template <typename Reg>
Declare<Reg> &Declare<Reg>::reset_value(std::uint32_t v) {
    bank_.infos_[index_].reset = v;
    return *this;
}

} // namespace tolvenor::mcu::mmio
