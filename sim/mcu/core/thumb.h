// Thumb and Thumb-2 decoding for the machine's bookkeeping (ARMv7-M ARM,
// A5.1-A5.3): how long an instruction is, whether it may write memory and
// which core registers it may write. Pure functions on halfwords and code
// bytes; the machine uses them to count a block's instructions, to know which
// blocks of a loop may store and which registers a loop's pass may change.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tolvenor::mcu::thumb {

// The first halfword of a 32-bit encoding starts with 0b11101, 0b11110 or 0b11111 (A5.1).
constexpr bool is_wide(std::uint16_t hw1) { return (hw1 >> 11) >= 0x1D; }

// Bytes in the instruction whose first halfword is `hw1`.
constexpr unsigned length(std::uint16_t hw1) { return is_wide(hw1) ? 4 : 2; }

// True when the instruction whose first halfword is `hw1` may write memory:
// the store encodings, store-multiple and push, and coprocessor stores.
constexpr bool may_store(std::uint16_t hw1) {
    if (!is_wide(hw1)) {
        if ((hw1 & 0xF000) == 0x5000) {
            return ((hw1 >> 9) & 7) < 3; // STR, STRH, STRB (register)
        }
        const std::uint16_t top5 = hw1 & 0xF800;
        return top5 == 0x6000 || top5 == 0x7000 || top5 == 0x8000 || top5 == 0x9000 || top5 == 0xC000 ||
               (hw1 & 0xFE00) == 0xB400; // STR/STRB/STRH (immediate), STR (SP), STM, PUSH
    }
    if ((hw1 & 0xFE00) == 0xE800) {
        return !(hw1 & 0x10); // STM/STMDB, STRD, STREX
    }
    if ((hw1 & 0xFF10) == 0xF800) {
        return true; // STR/STRH/STRB (wide)
    }
    if ((hw1 & 0xEE10) == 0xEC00) {
        return true; // VSTR, VSTM, VPUSH, STC, MCRR
    }
    return false;
}

// True for a floating-point instruction (A5.3.18, A6.4): the coprocessor
// space whose first halfword is 0b111011xx xxxxxxxx (loads and stores, core
// register transfers, data processing) with coprocessor 10 or 11 in bits
// [11:8] of the second. These are the instructions CPACR.CP10/CP11 gate.
constexpr bool is_floating_point(std::uint16_t hw1, std::uint16_t hw2) {
    return (hw1 & 0xFC00) == 0xEC00 && (hw2 & 0x0E00) == 0x0A00;
}

// Bit n of Effect::regs: the instruction may write Rn.
inline constexpr std::uint16_t kSp = 1u << 13, kLr = 1u << 14, kPc = 1u << 15;

// What one instruction may do to the core registers, and where execution may
// go after it. Only encodings decoded for certain are `known`; anything else
// (coprocessor, system, IT, saturating and SIMD instructions, ...) is not,
// and nothing else of the Effect holds for it.
struct Effect {
    bool known = false;
    std::uint16_t regs = 0;              // bit n: may write Rn; kPc: the instruction branches
    bool flags = false;                  // may write the APSR flags
    bool falls_through = true;           // the next instruction may run after it (a call returns there)
    std::optional<std::uint32_t> target; // where a direct branch goes
};

namespace detail {

constexpr std::uint16_t reg(unsigned n) { return static_cast<std::uint16_t>(1u << n); }
constexpr Effect writes(std::uint16_t regs, bool flags = false) { return {true, regs, flags, true, {}}; }
// A branch to `target` (nullopt: to a register or a loaded address).
constexpr Effect branch(std::optional<std::uint32_t> target, bool conditional, std::uint16_t also = 0) {
    return {true, static_cast<std::uint16_t>(kPc | also), false, conditional, target};
}
constexpr std::int32_t sign_extend(std::uint32_t value, unsigned bits) {
    const std::uint32_t sign = 1u << (bits - 1);
    return static_cast<std::int32_t>((value ^ sign) - sign);
}

// 16-bit encodings (A5.2).
constexpr Effect narrow_effect(std::uint16_t hw, std::uint32_t addr) {
    const unsigned low3 = hw & 7u, high3 = (hw >> 8) & 7u;
    const std::uint32_t pc = addr + 4;
    switch (hw >> 12) {
    case 0x0:
    case 0x1: return writes(reg(low3), true); // shift (immediate), add, subtract
    case 0x2:
    case 0x3: return writes(((hw >> 11) & 3u) == 1 ? 0 : reg(high3), true); // MOV, CMP, ADD, SUB (imm8)
    case 0x4: {
        const unsigned op = (hw >> 6) & 0xFu;
        if ((hw & 0xFC00) == 0x4000) { // data processing: TST, CMP, CMN write only the flags
            return writes(op == 8 || op == 10 || op == 11 ? 0 : reg(low3), true);
        }
        if ((hw & 0xFC00) == 0x4400) { // high-register data processing, branch and exchange
            const unsigned rd = ((hw >> 4) & 8u) | low3;
            if (op == 4) {
                return {}; // unpredictable
            }
            if (op >= 5 && op <= 7) {
                return writes(0, true); // CMP (high registers)
            }
            if (op < 12) {
                return rd == 15 ? branch(std::nullopt, false) : writes(reg(rd)); // ADD, MOV
            }
            if (op < 14) {
                return branch(std::nullopt, false); // BX
            }
            return branch(std::nullopt, true, kLr); // BLX (register)
        }
        return writes(reg(high3)); // LDR (literal)
    }
    case 0x5: return writes(((hw >> 9) & 7u) < 3 ? 0 : reg(low3)); // STR/STRH/STRB, loads (register)
    case 0x6:
    case 0x7:
    case 0x8: return writes(hw & 0x0800 ? reg(low3) : 0);  // load/store (immediate)
    case 0x9: return writes(hw & 0x0800 ? reg(high3) : 0); // load/store (SP-relative)
    case 0xA: return writes(reg(high3));                   // ADR, ADD (SP plus immediate)
    case 0xB:
        if ((hw & 0xFF00) == 0xB000) {
            return writes(kSp); // ADD, SUB (SP plus immediate)
        }
        if ((hw & 0xF500) == 0xB100) { // CBZ, CBNZ
            return branch(pc + ((((hw >> 9) & 1u) << 6) | (((hw >> 3) & 0x1Fu) << 1)), true);
        }
        if ((hw & 0xFF00) == 0xB200) {
            return writes(reg(low3)); // SXTH, SXTB, UXTH, UXTB
        }
        if ((hw & 0xFE00) == 0xB400) {
            return writes(kSp); // PUSH
        }
        if ((hw & 0xFF00) == 0xBA00 && ((hw >> 6) & 3u) != 2) {
            return writes(reg(low3)); // REV, REV16, REVSH
        }
        if ((hw & 0xFE00) == 0xBC00) { // POP
            const auto popped = static_cast<std::uint16_t>((hw & 0xFFu) | kSp);
            return hw & 0x0100 ? branch(std::nullopt, false, popped) : writes(popped);
        }
        if (hw == 0xBF00) {
            return writes(0); // NOP
        }
        return {}; // CPS, BKPT, IT, hints
    case 0xC: return writes(static_cast<std::uint16_t>(reg(high3) | (hw & 0x0800 ? hw & 0xFFu : 0))); // STM, LDM
    case 0xD:
        if (((hw >> 8) & 0xEu) == 0xE) {
            return {}; // UDF, SVC
        }
        return branch(pc + static_cast<std::uint32_t>(sign_extend(hw & 0xFFu, 8) * 2), true);
    default: return branch(pc + static_cast<std::uint32_t>(sign_extend(hw & 0x7FFu, 11) * 2), false); // B
    }
}

// 32-bit encodings: branches and single loads and stores (A5.3.4, A5.3.7-A5.3.10).
constexpr Effect wide_effect(std::uint16_t hw1, std::uint16_t hw2, std::uint32_t addr) {
    const std::uint32_t pc = addr + 4;
    if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0x8000)) {
        const std::uint32_t s = (hw1 >> 10) & 1u, j1 = (hw2 >> 13) & 1u, j2 = (hw2 >> 11) & 1u;
        const std::uint32_t imm11 = hw2 & 0x7FFu;
        if (hw2 & 0x1000) { // BL, B (T4)
            const std::uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
            const std::uint32_t imm = (s << 24) | (i1 << 23) | (i2 << 22) | ((hw1 & 0x3FFu) << 12) | (imm11 << 1);
            const std::uint32_t to = pc + static_cast<std::uint32_t>(sign_extend(imm, 25));
            return hw2 & 0x4000 ? branch(to, true, kLr) : branch(to, false);
        }
        const unsigned cond = (hw1 >> 6) & 0xFu;
        if ((hw2 & 0x4000) || (cond & 0xEu) == 0xE) {
            return {}; // BLX (immediate), system and hints
        }
        const std::uint32_t imm = (s << 20) | (j2 << 19) | (j1 << 18) | ((hw1 & 0x3Fu) << 12) | (imm11 << 1);
        return branch(pc + static_cast<std::uint32_t>(sign_extend(imm, 21)), true); // B (T3)
    }
    if ((hw1 & 0xFE00) == 0xF800 && ((hw1 >> 5) & 3u) != 3) {
        const unsigned rn = hw1 & 0xFu, rt = hw2 >> 12;
        // Only the 8-bit-immediate form with its W bit writes the base back.
        const bool writeback = !(hw1 & 0x0080) && (hw2 & 0x0900) == 0x0900;
        const std::uint16_t base = writeback ? reg(rn) : 0;
        if (!(hw1 & 0x0010)) {
            return (hw1 & 0x0100) || rn == 15 ? Effect{} : writes(base); // stores
        }
        if (rt == 15 || ((hw1 & 0x0100) && ((hw1 >> 5) & 3u) == 2)) {
            return {}; // LDR to PC, PLD, PLI, undefined
        }
        return writes(static_cast<std::uint16_t>(reg(rt) | (rn == 15 ? 0 : base))); // loads
    }
    return {};
}

} // namespace detail

// What the instruction at `addr`, whose halfwords are `hw1` and (when wide)
// `hw2`, may write and where execution may go after it.
constexpr Effect effect(std::uint16_t hw1, std::uint16_t hw2, std::uint32_t addr) {
    return is_wide(hw1) ? detail::wide_effect(hw1, hw2, addr) : detail::narrow_effect(hw1, addr);
}

inline std::uint16_t halfword(std::span<const std::uint8_t> code, std::size_t off) {
    return static_cast<std::uint16_t>(code[off] | (code[off + 1] << 8));
}

// Instructions in `code`, which starts at an instruction boundary.
inline std::uint32_t count_instructions(std::span<const std::uint8_t> code) {
    std::uint32_t n = 0;
    for (std::size_t off = 0; off < code.size(); off += length(halfword(code, off))) {
        ++n;
    }
    return n;
}

// True when an instruction in `code` may write memory.
inline bool any_may_store(std::span<const std::uint8_t> code) {
    for (std::size_t off = 0; off < code.size(); off += length(halfword(code, off))) {
        if (may_store(halfword(code, off))) {
            return true;
        }
    }
    return false;
}

// Offset in `code` of its first floating-point instruction.
inline std::optional<std::size_t> first_floating_point(std::span<const std::uint8_t> code) {
    for (std::size_t off = 0; off + 2 <= code.size(); off += length(halfword(code, off))) {
        const std::uint16_t hw1 = halfword(code, off);
        if (is_wide(hw1) && off + 4 <= code.size() && is_floating_point(hw1, halfword(code, off + 2))) {
            return off;
        }
    }
    return std::nullopt;
}

// Instructions and what they may do to the core registers.
struct Reached {
    std::uint16_t regs = 0;             // union of Effect::regs
    bool flags = false;                 // some instruction may write the flags
    std::vector<std::uint32_t> visited; // the instructions, sorted
};

// The code reachable from one address, and the part of it from which that
// address is reached again.
struct Reach {
    bool known = false; // `all` holds every reachable instruction, each decoded for certain
    Reached all;
    // The decoded instructions from which `start` is reached again along
    // fall-throughs, direct branches and calls' returns. An instruction that
    // is not a branch leads only to the next, so a block that starts in this
    // part runs only instructions of it, up to its branch. Sound however
    // little of the code was walked.
    Reached returning;
};

// Walks the code from `start`, nearest instructions first, along
// fall-throughs and direct branches (`code` holds the bytes from address
// `base` on), at most `max_instructions` of them. A branch to a register or
// a loaded address is not followed, nor an instruction not decoded for
// certain: a caller that knows execution started blocks only at instructions
// of one part knows that only that part's registers and flags can have
// changed.
inline Reach reach(std::span<const std::uint8_t> code, std::uint32_t base, std::uint32_t start,
                   std::size_t max_instructions) {
    struct Step {
        std::uint32_t addr;
        Effect effect;
        std::uint32_t next;
    };
    Reach out;
    out.known = true;
    std::vector<Step> steps;
    std::vector<std::uint32_t> seen, todo{start};
    auto holds = [](const std::vector<std::uint32_t> &set, std::uint32_t addr) {
        return std::binary_search(set.begin(), set.end(), addr);
    };
    auto add = [](std::vector<std::uint32_t> &set, std::uint32_t addr) {
        set.insert(std::lower_bound(set.begin(), set.end(), addr), addr);
    };
    for (std::size_t i = 0; i < todo.size(); ++i) {
        const std::uint32_t addr = todo[i];
        if (holds(seen, addr)) {
            continue;
        }
        add(seen, addr);
        const std::size_t off = addr - base;
        Effect e;
        if (addr % 2 == 0 && addr >= base && off + 2 <= code.size()) {
            const std::uint16_t hw1 = halfword(code, off);
            if (off + length(hw1) <= code.size()) {
                e = effect(hw1, is_wide(hw1) ? halfword(code, off + 2) : 0, addr);
            }
        }
        if (!e.known || steps.size() == max_instructions) {
            out.known = false;
            continue;
        }
        const std::uint32_t next = addr + length(halfword(code, off));
        steps.push_back({addr, e, next});
        if ((e.regs & kPc) && e.target) {
            todo.push_back(*e.target);
        }
        if (!(e.regs & kPc) || e.falls_through) {
            todo.push_back(next);
        }
    }
    // A branch may come back to `start` itself (a block starts there); an
    // instruction that is not a branch runs on into the next, which must then
    // belong to the part.
    auto leads = [&](const Step &st, const std::vector<std::uint32_t> &part) {
        const Effect &e = st.effect;
        if (!(e.regs & kPc)) {
            return holds(part, st.next);
        }
        return (e.target && (*e.target == start || holds(part, *e.target))) ||
               (e.falls_through && (st.next == start || holds(part, st.next)));
    };
    // The returning part grows backwards from the branches into `start`.
    for (bool grew = true; grew;) {
        grew = false;
        for (const Step &st : steps) {
            if (!holds(out.returning.visited, st.addr) && leads(st, out.returning.visited)) {
                add(out.returning.visited, st.addr);
                out.returning.regs |= st.effect.regs;
                out.returning.flags |= st.effect.flags;
                grew = true;
            }
        }
    }
    if (!out.known) {
        return out;
    }
    for (const Step &st : steps) {
        add(out.all.visited, st.addr);
        out.all.regs |= st.effect.regs;
        out.all.flags |= st.effect.flags;
    }
    return out;
}

} // namespace tolvenor::mcu::thumb
