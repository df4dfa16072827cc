// A DebugTarget with a few registers, 1 KiB of flash (read-only), 1 KiB of
// RAM and a pretend core: a step moves pc by one 16-bit instruction; a
// continue walks pc forward until it meets a breakpoint, and otherwise runs
// until halted (or until the test stops it with a reason of its own).
#pragma once

#include <array>
#include <cstring>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "tolvenor/gdb/debug_target.h"
#include "tolvenor/gdb/target_description.h"

namespace tolvenor::gdb::test {

class FakeTarget final : public DebugTarget {
public:
    static constexpr std::uint32_t kFlash = 0x08000000;
    static constexpr std::uint32_t kRam = 0x20000000;
    static constexpr std::uint32_t kSize = 1024;
    static constexpr std::uint32_t kResetPc = kFlash + 0x100;
    static constexpr unsigned kWalkLimit = 64; // instructions a continue looks ahead for a breakpoint

    FakeTarget() { reset(); }

    using Watch = std::tuple<WatchKind, std::uint32_t, std::uint32_t>;
    std::array<std::uint64_t, regnum::kCount> regs{};
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kSize);
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(kSize);
    std::set<std::pair<BreakKind, std::uint32_t>> breakpoints;
    std::set<Watch> watchpoints;
    std::set<unsigned> unavailable; // registers that read as unavailable
    std::optional<StopReason> stop;
    bool running = false;
    int resets = 0;
    bool detached = false;
    bool killed = false;
    bool refuse_breakpoints = false;

    std::uint32_t pc() const { return static_cast<std::uint32_t>(regs[regnum::kPc]); }

    bool read_register(unsigned n, std::span<std::uint8_t> value) override {
        if (n >= regs.size() || unavailable.contains(n)) {
            return false;
        }
        std::memcpy(value.data(), &regs[n], value.size());
        return true;
    }
    bool write_register(unsigned n, std::span<const std::uint8_t> value) override {
        if (n >= regs.size() || unavailable.contains(n)) {
            return false;
        }
        regs[n] = 0;
        std::memcpy(&regs[n], value.data(), value.size());
        return true;
    }
    std::size_t read_memory(std::uint32_t address, std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        for (; done < out.size(); ++done) {
            const std::uint8_t *b = at(address + static_cast<std::uint32_t>(done));
            if (b == nullptr) {
                break;
            }
            out[done] = *b;
        }
        return done;
    }
    std::size_t write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override {
        std::size_t done = 0;
        for (; done < bytes.size(); ++done) {
            const std::uint32_t a = address + static_cast<std::uint32_t>(done);
            if (a < kRam || a >= kRam + kSize) {
                break; // flash is read-only here
            }
            ram[a - kRam] = bytes[done];
        }
        return done;
    }
    bool add_breakpoint(BreakKind kind, std::uint32_t address) override {
        if (refuse_breakpoints) {
            return false;
        }
        breakpoints.emplace(kind, address);
        return true;
    }
    bool remove_breakpoint(BreakKind kind, std::uint32_t address) override {
        return breakpoints.erase({kind, address}) != 0;
    }
    bool add_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) override {
        watchpoints.emplace(kind, address, length);
        return true;
    }
    bool remove_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) override {
        return watchpoints.erase({kind, address, length}) != 0;
    }
    void resume(ResumeMode mode) override {
        running = true;
        if (mode == ResumeMode::Step) {
            regs[regnum::kPc] += 2;
            finish({});
            return;
        }
        // A breakpoint at the resume address does not stop the first instruction.
        for (unsigned i = 0; i < kWalkLimit; ++i) {
            regs[regnum::kPc] += 2;
            if (breakpoints.contains({BreakKind::Software, pc()}) ||
                breakpoints.contains({BreakKind::Hardware, pc()})) {
                finish({});
                return;
            }
        }
    }
    void request_halt() override {
        if (running) {
            finish({Signal::Interrupt, {}});
        }
    }
    std::optional<StopReason> poll_stop() override { return std::exchange(stop, std::nullopt); }
    void reset() override {
        regs.fill(0);
        regs[regnum::kPc] = kResetPc;
        regs[regnum::kSp] = regs[regnum::kMsp] = kRam + kSize;
        regs[regnum::kXpsr] = 0x01000000; // Thumb bit
        ++resets;
    }
    void detach() override {
        breakpoints.clear();
        watchpoints.clear();
        detached = true;
        running = true;
    }
    void kill() override { killed = true; }

    // The test stops a running core with a reason of its own (a watchpoint).
    void finish(StopReason reason) {
        running = false;
        stop = reason;
    }

private:
    std::uint8_t *at(std::uint32_t address) {
        if (address >= kFlash && address < kFlash + kSize) {
            return &flash[address - kFlash];
        }
        if (address >= kRam && address < kRam + kSize) {
            return &ram[address - kRam];
        }
        return nullptr;
    }
};

} // namespace tolvenor::gdb::test
