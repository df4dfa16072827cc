#include "core/machine_debug.h"

#include <algorithm>
#include <cstring>

#include "tolvenor/gdb/target_description.h"

namespace tolvenor::mcu {

namespace {

// The engine's register for a GDB number; 0 for none.
int engine_register(unsigned number) {
    namespace regnum = gdb::regnum;
    if (number <= 12) {
        return UC_ARM_REG_R0 + static_cast<int>(number);
    }
    if (number >= regnum::kD0 && number < regnum::kD0 + 16) {
        return UC_ARM_REG_D0 + static_cast<int>(number - regnum::kD0);
    }
    switch (number) {
    case regnum::kSp: return UC_ARM_REG_SP;
    case regnum::kLr: return UC_ARM_REG_LR;
    case regnum::kPc: return UC_ARM_REG_PC;
    case regnum::kXpsr: return UC_ARM_REG_XPSR;
    case regnum::kFpscr: return UC_ARM_REG_FPSCR;
    case regnum::kMsp: return UC_ARM_REG_MSP;
    case regnum::kPsp: return UC_ARM_REG_PSP;
    case regnum::kPrimask: return UC_ARM_REG_PRIMASK;
    case regnum::kBasepri: return UC_ARM_REG_BASEPRI;
    case regnum::kFaultmask: return UC_ARM_REG_FAULTMASK;
    case regnum::kControl: return UC_ARM_REG_CONTROL;
    default: return 0;
    }
}

// The widest access (4, 2 or 1 bytes) aligned at `address` within `left`.
unsigned access_size(std::uint32_t address, std::size_t left) {
    if (address % 4 == 0 && left >= 4) {
        return 4;
    }
    if (address % 2 == 0 && left >= 2) {
        return 2;
    }
    return 1;
}

// The widest single access the core makes (LDRD, STRD, VLDR/VSTR of a D register).
constexpr std::uint32_t kWidestAccess = 8;

int hook_types(gdb::WatchKind kind) {
    switch (kind) {
    case gdb::WatchKind::Write: return UC_HOOK_MEM_WRITE;
    case gdb::WatchKind::Read: return UC_HOOK_MEM_READ;
    case gdb::WatchKind::Access: break;
    }
    return UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
}

} // namespace

MachineDebug::MachineDebug(Engine &engine, Memory &memory, PeripheralBus &bus, VirtualClock &clock)
    : engine_(engine), memory_(memory), bus_(bus), clock_(clock) {}

MachineDebug::~MachineDebug() = default; // the hooks go with the engine

bool MachineDebug::read_register(unsigned number, std::span<std::uint8_t> value) const {
    const int r = engine_register(number);
    if (r == 0 || value.size() > 8) {
        return false;
    }
    std::uint64_t v = 0;
    if (uc_reg_read(engine_.uc(), r, &v) != UC_ERR_OK) {
        return false;
    }
    if (r == UC_ARM_REG_PC) {
        v &= ~1ULL;
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        value[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    return true;
}

bool MachineDebug::write_register(unsigned number, std::span<const std::uint8_t> value) {
    const int r = engine_register(number);
    if (r == 0 || value.size() > 8) {
        return false;
    }
    std::uint64_t v = 0;
    // The engine reads a 32-bit register as 32 bits: keep the rest of `v` zero.
    for (std::size_t i = 0; i < value.size(); ++i) {
        v |= static_cast<std::uint64_t>(value[i]) << (8 * i);
    }
    if (r == UC_ARM_REG_PC) {
        v &= ~1ULL; // the core always runs Thumb code
    }
    return uc_reg_write(engine_.uc(), r, &v) == UC_ERR_OK;
}

std::size_t MachineDebug::read_memory(std::uint32_t address, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(done);
        const unsigned size = access_size(at, out.size() - done);
        std::uint32_t value = 0;
        if (const std::uint8_t *p = memory_.host_pointer(at, size)) {
            std::memcpy(&value, p, size);
        } else if (!bus_.peek(at, size, value)) {
            break;
        }
        for (unsigned i = 0; i < size; ++i) {
            out[done + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
        done += size;
    }
    return done;
}

std::size_t MachineDebug::write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    bool code_changed = false;
    while (done < bytes.size()) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(done);
        const unsigned size = access_size(at, bytes.size() - done);
        std::uint32_t value = 0;
        for (unsigned i = 0; i < size; ++i) {
            value |= static_cast<std::uint32_t>(bytes[done + i]) << (8 * i);
        }
        if (const std::uint8_t *p = memory_.host_pointer(at, size)) {
            std::memcpy(const_cast<std::uint8_t *>(p), &value, size); // Memory owns the buffers it points into
            code_changed = code_changed || at < kSramBase;
        } else if (at >= PeripheralBus::kPeripheralBase &&
                   at - PeripheralBus::kPeripheralBase < PeripheralBus::kPeripheralSize) {
            bus_.write(at, value, size, clock_.count());
        } else if (at >= PeripheralBus::kPpbBase && at - PeripheralBus::kPpbBase < PeripheralBus::kPpbSize) {
            bus_.write(at, value, size, clock_.count());
        } else {
            break;
        }
        done += size;
    }
    if (code_changed) {
        flush_translations();
    }
    return done;
}

bool MachineDebug::add_breakpoint(std::uint32_t address) {
    address &= ~1u;
    ++breakpoints_[address]; // a software and a hardware one at the same place count twice
    return true;
}

bool MachineDebug::remove_breakpoint(std::uint32_t address) {
    auto it = breakpoints_.find(address & ~1u);
    if (it == breakpoints_.end()) {
        return false;
    }
    if (--it->second == 0) {
        breakpoints_.erase(it);
    }
    return true;
}

bool MachineDebug::add_watchpoint(gdb::WatchKind kind, std::uint32_t address, std::uint32_t length) {
    if (length == 0 || address + (length - 1) < address) {
        return false;
    }
    // The engine calls a memory hook for the accesses that start in its
    // range: a word store to the word holding a watched byte starts up to
    // 7 bytes below it (8 for a doubleword). on_access keeps the overlaps.
    const std::uint32_t first = address >= kWidestAccess - 1 ? address - (kWidestAccess - 1) : 0;
    uc_hook hook{};
    if (uc_hook_add(engine_.uc(), &hook, hook_types(kind), reinterpret_cast<void *>(&MachineDebug::on_access), this,
                    first, address + length - 1) != UC_ERR_OK) {
        return false;
    }
    watches_.push_back({kind, address, length, hook});
    flush_translations();
    return true;
}

bool MachineDebug::remove_watchpoint(gdb::WatchKind kind, std::uint32_t address, std::uint32_t length) {
    const auto it = std::find_if(watches_.begin(), watches_.end(), [&](const Watch &w) {
        return w.kind == kind && w.address == address && w.length == length;
    });
    if (it == watches_.end()) {
        return false;
    }
    uc_hook_del(engine_.uc(), it->hook);
    watches_.erase(it);
    flush_translations();
    return true;
}

void MachineDebug::clear() {
    for (const Watch &w : watches_) {
        uc_hook_del(engine_.uc(), w.hook);
    }
    breakpoints_.clear();
    watches_.clear();
    stepping_ = false;
    access_.reset();
    hit_.reset();
    pass_at_.reset();
    flush_translations();
}

std::optional<std::uint32_t> MachineDebug::breakpoint_in(std::uint32_t address, std::uint32_t size,
                                                         std::optional<std::uint32_t> running_to) {
    const bool passing = pass_at_ == address;
    for (auto it = breakpoints_.lower_bound(address); it != breakpoints_.end() && it->first - address < size; ++it) {
        if ((passing && it->first == address) || it->first == running_to) {
            continue;
        }
        return it->first;
    }
    pass_at_.reset(); // the block starts: the core leaves the resume address
    return std::nullopt;
}

void MachineDebug::resume_at(std::uint32_t pc) { pass_at_ = pc & ~1u; }

void MachineDebug::settle_watch() {
    if (access_ && !hit_) {
        hit_ = DebugHit{DebugHit::Kind::Watchpoint, std::exchange(access_, std::nullopt)};
    }
}

void MachineDebug::on_access(uc_engine *, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                             void *self_) {
    auto &self = *static_cast<MachineDebug *>(self_);
    if (self.access_ || self.hit_) {
        return;
    }
    const bool write = type == UC_MEM_WRITE;
    const auto addr = static_cast<std::uint32_t>(address);
    for (const Watch &w : self.watches_) {
        // The watchpoints' hooks share this callback: find the one hit.
        if (addr + static_cast<std::uint32_t>(size) <= w.address || addr >= w.address + w.length) {
            continue;
        }
        const bool wanted = w.kind == gdb::WatchKind::Access || (w.kind == gdb::WatchKind::Write) == write;
        if (wanted) {
            // The first watched byte it touched: GDB matches the address
            // against its watchpoints, and a word store to the word holding
            // a watched byte starts below it.
            self.access_ = gdb::WatchHit{w.kind, std::max(addr, w.address)};
            return;
        }
    }
}

void MachineDebug::flush_translations() const {
    // Invalidating the memories that hold code is fast; the engine's whole
    // translation flush takes seconds.
    uc_engine *uc = engine_.uc();
    uc_ctl_remove_cache(uc, 0, kFlashSize);
    uc_ctl_remove_cache(uc, kFlashBase, kFlashBase + kFlashSize);
    uc_ctl_remove_cache(uc, kSramBase, kSramBase + kSramSize);
}

} // namespace tolvenor::mcu
