// The Thumb decoding the machine counts time and finds store-free loops with:
// a table of encodings (first halfword) with their length and whether they
// may write memory, whole code sequences, and a table of instructions with
// the registers they may write and where execution goes after them.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "core/thumb.h"

namespace tolvenor::mcu {
namespace {

struct Encoding {
    const char *text;
    std::uint16_t hw1;
    unsigned length;
    bool store;
};

constexpr Encoding kEncodings[] = {
    // 16-bit stores
    {"str r0, [r1, #0]", 0x6008, 2, true},
    {"strb r0, [r1, #0]", 0x7008, 2, true},
    {"strh r0, [r1, #0]", 0x8008, 2, true},
    {"str r0, [sp, #0]", 0x9000, 2, true},
    {"str r0, [r1, r0]", 0x5008, 2, true},
    {"strh r0, [r1, r0]", 0x5208, 2, true},
    {"strb r0, [r1, r0]", 0x5408, 2, true},
    {"stmia r0!, {r0, r1}", 0xC003, 2, true},
    {"push {lr}", 0xB500, 2, true},
    {"push {r4}", 0xB410, 2, true},
    // 16-bit loads and others that write no memory
    {"ldr r0, [r1, #0]", 0x6808, 2, false},
    {"ldrb r0, [r1, #0]", 0x7808, 2, false},
    {"ldrh r0, [r1, #0]", 0x8808, 2, false},
    {"ldr r0, [sp, #0]", 0x9800, 2, false},
    {"ldrsb r0, [r1, r0]", 0x5608, 2, false},
    {"ldr r0, [r1, r0]", 0x5808, 2, false},
    {"ldr r0, [pc, #4]", 0x4801, 2, false},
    {"ldmia r0!, {r0, r1}", 0xC803, 2, false},
    {"pop {pc}", 0xBD00, 2, false},
    {"cbz r0, +4", 0xB108, 2, false},
    {"b .", 0xE7FE, 2, false},
    {"beq .", 0xD0FE, 2, false},
    {"bx lr", 0x4770, 2, false},
    {"nop", 0xBF00, 2, false},
    // 32-bit stores
    {"str.w r0, [r1, #4]", 0xF8C1, 4, true},
    {"strb.w r0, [r1, #4]", 0xF881, 4, true},
    {"strh.w r0, [r1, #4]", 0xF8A1, 4, true},
    {"str.w r0, [r1, r2]", 0xF841, 4, true},
    {"stmia.w r1, {r0, r1}", 0xE881, 4, true},
    {"push.w {r4, lr}", 0xE92D, 4, true},
    {"strd r2, r3, [r1]", 0xE9C1, 4, true},
    {"strex r2, r0, [r1]", 0xE841, 4, true},
    {"vstr s0, [r1]", 0xED81, 4, true},
    {"vstmia r1, {s0, s1}", 0xEC81, 4, true},
    {"vpush {s16, s17}", 0xED2D, 4, true},
    // 32-bit loads, branches and others
    {"ldr.w r0, [r1, #4]", 0xF8D1, 4, false},
    {"ldrb.w r0, [r1, #4]", 0xF891, 4, false},
    {"ldrh.w r0, [r1, #4]", 0xF8B1, 4, false},
    {"ldmia.w r1, {r0, r1}", 0xE891, 4, false},
    {"pop.w {r4, pc}", 0xE8BD, 4, false},
    {"ldrd r2, r3, [r1]", 0xE9D1, 4, false},
    {"ldrex r0, [r1]", 0xE851, 4, false},
    {"vldr s0, [r1]", 0xED91, 4, false},
    {"vpop {s16, s17}", 0xECBD, 4, false},
    {"bl +0", 0xF000, 4, false},
    {"movw r0, #0", 0xF240, 4, false},
    {"dsb sy", 0xF3BF, 4, false},
};

TEST(ThumbDecode, LengthAndMayStorePerEncoding) {
    for (const Encoding &e : kEncodings) {
        EXPECT_EQ(thumb::length(e.hw1), e.length) << e.text;
        EXPECT_EQ(thumb::may_store(e.hw1), e.store) << e.text;
    }
}

// The instructions CPACR.CP10/CP11 gate, and coprocessor and wide
// encodings beside them that they do not.
TEST(ThumbDecode, FloatingPointInstructionsAreTheCoprocessor10And11Space) {
    struct Case {
        const char *text;
        std::uint16_t hw1, hw2;
        bool floating_point;
    };
    constexpr Case kCases[] = {
        {"vmov s0, r0", 0xEE00, 0x0A10, true},
        {"vldr s0, [r1, #4]", 0xED91, 0x0A01, true},
        {"vpush {d8}", 0xED2D, 0x8B02, true},
        {"vadd.f32 s0, s0, s1", 0xEE30, 0x0A20, true},
        {"vmrs APSR_nzcv, fpscr", 0xEEF1, 0xFA10, true},
        {"vmov r0, r1, d0", 0xEC51, 0x0B10, true},
        {"mcr p15, 0, r0, c1, c0, 2", 0xEE01, 0x0F50, false},
        {"mrc p14, 0, r0, c0, c0, 0", 0xEE10, 0x0E10, false},
        {"ldr.w r0, [r1, #4]", 0xF8D1, 0x0004, false},
        {"cdp2 p10 (no FPU instruction)", 0xFE00, 0x0A00, false},
    };
    for (const Case &c : kCases) {
        EXPECT_EQ(thumb::is_floating_point(c.hw1, c.hw2), c.floating_point) << c.text;
    }

    // Found past narrow and wide instructions; none in a block without one.
    const std::vector<std::uint8_t> code{0x01, 0x20, 0xD1, 0xF8, 0x04, 0x00, 0x00, 0xEE, 0x10, 0x0A};
    EXPECT_EQ(thumb::first_floating_point(code), 6u);
    EXPECT_EQ(thumb::first_floating_point(std::span(code).first(6)), std::nullopt);
}

constexpr std::uint16_t r(unsigned n) { return static_cast<std::uint16_t>(1u << n); }
constexpr std::uint16_t kSp = thumb::kSp, kLr = thumb::kLr, kPc = thumb::kPc;
constexpr std::optional<std::uint32_t> kNone;

// Addresses and targets are those of the firmware image's own instructions
// where one was at hand (objdump).
struct Writes {
    const char *text;
    std::uint16_t hw1, hw2;
    std::uint32_t addr;
    bool known;
    std::uint16_t regs;
    bool flags;
    bool falls_through;
    std::optional<std::uint32_t> target;
};

constexpr Writes kWrites[] = {
    // 16-bit data processing: the destination and the flags
    {"lsls r4, r4, #21", 0x0564, 0, 0x08000354, true, r(4), true, true, kNone},
    {"subs r4, r4, r3", 0x1AE4, 0, 0x0800035A, true, r(4), true, true, kNone},
    {"movs r0, #2", 0x2002, 0, 0x08000360, true, r(0), true, true, kNone},
    {"cmp r0, #3", 0x2803, 0, 0x08000100, true, 0, true, true, kNone},
    {"adds r1, #1", 0x3101, 0, 0x080004C8, true, r(1), true, true, kNone},
    {"ands r4, r1", 0x400C, 0, 0x080004E4, true, r(4), true, true, kNone},
    {"tst r1, r4", 0x4221, 0, 0x0800034C, true, 0, true, true, kNone},
    {"cmp r5, r4", 0x42A5, 0, 0x0800035C, true, 0, true, true, kNone},
    {"muls r3, r0", 0x4343, 0, 0x08000100, true, r(3), true, true, kNone},
    {"mov r8, r0", 0x4680, 0, 0x08000100, true, r(8), false, true, kNone},
    {"add sp, r1", 0x448D, 0, 0x08000100, true, kSp, false, true, kNone},
    {"cmp r8, r1", 0x4588, 0, 0x08000100, true, 0, true, true, kNone},
    // 16-bit loads, stores and stack
    {"ldr r6, [pc, #32]", 0x4E08, 0, 0x08000348, true, r(6), false, true, kNone},
    {"ldr r4, [r0, #20]", 0x6944, 0, 0x0800034A, true, r(4), false, true, kNone},
    {"ldr r5, [sp, #16]", 0x9D04, 0, 0x08000346, true, r(5), false, true, kNone},
    {"ldrsb r0, [r1, r0]", 0x5608, 0, 0x08000100, true, r(0), false, true, kNone},
    {"str r2, [r0, #0]", 0x6002, 0, 0x0800033E, true, 0, false, true, kNone},
    {"str r0, [r1, r0]", 0x5008, 0, 0x08000100, true, 0, false, true, kNone},
    {"add r2, sp, #8", 0xAA02, 0, 0x08000100, true, r(2), false, true, kNone},
    {"uxtb r0, r1", 0xB2C8, 0, 0x08000100, true, r(0), false, true, kNone},
    {"rev r1, r2", 0xBA11, 0, 0x08000100, true, r(1), false, true, kNone},
    {"add sp, #44", 0xB00B, 0, 0x080004CE, true, kSp, false, true, kNone},
    {"push {r4, r5, r6, lr}", 0xB570, 0, 0x08000344, true, kSp, false, true, kNone},
    {"pop {r4}", 0xBC10, 0, 0x08000100, true, r(4) | kSp, false, true, kNone},
    {"stmia r0!, {r0, r1}", 0xC003, 0, 0x08000100, true, r(0), false, true, kNone},
    {"ldmia r2!, {r0, r1}", 0xCA03, 0, 0x08000100, true, r(0) | r(1) | r(2), false, true, kNone},
    {"nop", 0xBF00, 0, 0x080004FA, true, 0, false, true, kNone},
    // 16-bit branches
    {"cbz r2, 8000358", 0xB112, 0, 0x08000350, true, kPc, false, true, 0x08000358},
    {"bcs.n 800034a", 0xD2F4, 0, 0x0800035E, true, kPc, false, true, 0x0800034A},
    {"b.n 8000362", 0xE7FC, 0, 0x08000366, true, kPc, false, false, 0x08000362},
    {"pop {r4, r5, r6, pc}", 0xBD70, 0, 0x08000362, true, r(4) | r(5) | r(6) | kSp | kPc, false, false, kNone},
    {"bx lr", 0x4770, 0, 0x08000100, true, kPc, false, false, kNone},
    {"mov pc, lr", 0x46F7, 0, 0x08000100, true, kPc, false, false, kNone},
    {"blx r3", 0x4798, 0, 0x08000100, true, kPc | kLr, false, true, kNone},
    // 32-bit branches
    {"bl 80001c4", 0xF7FF, 0xFFDA, 0x0800020C, true, kPc | kLr, false, true, 0x080001C4},
    {"bl 8001b30", 0xF001, 0xFC61, 0x0800026A, true, kPc | kLr, false, true, 0x08001B30},
    {"b.w 8000d44", 0xF7FF, 0xB96D, 0x08001A66, true, kPc, false, false, 0x08000D44},
    {"b.w 8001ac6", 0xF000, 0xBF86, 0x08000BB6, true, kPc, false, false, 0x08001AC6},
    {"bne.w 8001242", 0xF040, 0x817C, 0x08000F46, true, kPc, false, true, 0x08001242},
    {"beq.w 8000de0", 0xF43F, 0xAD74, 0x080012F4, true, kPc, false, true, 0x08000DE0},
    // 32-bit loads and stores: the base only when written back
    {"ldr.w r0, [r1, #4]", 0xF8D1, 0x0004, 0x08000100, true, r(0), false, true, kNone},
    {"ldrb.w r2, [r1, #4]", 0xF891, 0x2004, 0x08000100, true, r(2), false, true, kNone},
    {"ldr.w r0, [pc, #8]", 0xF8DF, 0x0008, 0x08000100, true, r(0), false, true, kNone},
    {"ldr r0, [r1, #-4]!", 0xF851, 0x0D04, 0x08000100, true, r(0) | r(1), false, true, kNone},
    {"ldr.w r0, [r1, r2]", 0xF851, 0x0002, 0x08000100, true, r(0), false, true, kNone},
    {"str.w r3, [r5, #3072]", 0xF8C5, 0x3C00, 0x080004C4, true, 0, false, true, kNone},
    {"str r3, [r5], #4", 0xF845, 0x3B04, 0x08000100, true, r(5), false, true, kNone},
    // Not decoded: the whole register state must be compared
    {"it eq", 0xBF08, 0, 0x08000100, false, 0, false, true, kNone},
    {"cpsid i", 0xB672, 0, 0x08000100, false, 0, false, true, kNone},
    {"wfi", 0xBF30, 0, 0x08000100, false, 0, false, true, kNone},
    {"bkpt 0", 0xBE00, 0, 0x08000100, false, 0, false, true, kNone},
    {"svc 0", 0xDF00, 0, 0x08000100, false, 0, false, true, kNone},
    {"udf 0", 0xDE00, 0, 0x08000100, false, 0, false, true, kNone},
    {"ldr.w pc, [sp], #4", 0xF85D, 0xFB04, 0x08000100, false, 0, false, true, kNone},
    {"movw r0, #0", 0xF240, 0x0000, 0x08000100, false, 0, false, true, kNone},
    {"dsb sy", 0xF3BF, 0x8F4F, 0x08000100, false, 0, false, true, kNone},
    {"vldr s0, [r1]", 0xED91, 0x0A00, 0x08000100, false, 0, false, true, kNone},
};

TEST(ThumbDecode, RegistersWrittenAndSuccessorsPerInstruction) {
    for (const Writes &w : kWrites) {
        const thumb::Effect e = thumb::effect(w.hw1, w.hw2, w.addr);
        EXPECT_EQ(e.known, w.known) << w.text;
        if (!w.known) {
            continue;
        }
        EXPECT_EQ(e.regs, w.regs) << w.text;
        EXPECT_EQ(e.flags, w.flags) << w.text;
        EXPECT_EQ(e.falls_through, w.falls_through) << w.text;
        EXPECT_EQ(e.target, w.target) << w.text;
    }
}

std::vector<std::uint8_t> code(std::initializer_list<std::uint16_t> halfwords) {
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t hw : halfwords) {
        bytes.push_back(static_cast<std::uint8_t>(hw));
        bytes.push_back(static_cast<std::uint8_t>(hw >> 8));
    }
    return bytes;
}

TEST(ThumbDecode, SequencesAreWalkedInstructionByInstruction) {
    // A second halfword that looks like a store (0x6008) must not be taken for one.
    const auto loads = code({0x6808, 0xF8D1, 0x6008, 0xF000, 0xF800, 0xE7FE});
    EXPECT_EQ(thumb::count_instructions(loads), 4u);
    EXPECT_FALSE(thumb::any_may_store(loads));

    const auto with_push = code({0xF000, 0xF800, 0xB500, 0xE7FE});
    EXPECT_EQ(thumb::count_instructions(with_push), 3u);
    EXPECT_TRUE(thumb::any_may_store(with_push));

    EXPECT_EQ(thumb::count_instructions({}), 0u);
}

// The firmware's wait for an I2C status bit (wait_sr1), from 0x08000344:
// push; two loads; the loop from 0x0800034A polls SR1 and a tick, leaving
// through three paths that meet at a pop to PC.
constexpr std::uint32_t kWaitBase = 0x08000344;
const std::vector<std::uint8_t> kWaitSr1 =
    code({0xB570, 0x9D04, 0x4E08, 0x6944, 0x4221, 0xD109, 0xB112, 0x6944, 0x0564, 0xD407,
          0x6834, 0x1AE4, 0x42A5, 0xD2F4, 0x2002, 0xBD70, 0x2000, 0xE7FC, 0x2001, 0xE7FA});

TEST(ThumbDecode, ReachFollowsBranchesAndStopsAtReturns) {
    const thumb::Reach reach = thumb::reach(kWaitSr1, kWaitBase, 0x08000350, 64);
    ASSERT_TRUE(reach.known);
    EXPECT_EQ(reach.all.regs, r(0) | r(4) | r(5) | r(6) | kSp | kPc); // the pop writes r4-r6 and SP
    EXPECT_TRUE(reach.all.flags);
    std::vector<std::uint32_t> all;
    for (std::uint32_t a = 0x0800034A; a <= 0x0800036A; a += 2) {
        all.push_back(a); // not the prologue
    }
    EXPECT_EQ(reach.all.visited, all);
    // The exits (0x08000360 on) never come back to the loop.
    EXPECT_EQ(reach.returning.regs, r(4) | kPc);
    EXPECT_TRUE(reach.returning.flags);
    EXPECT_EQ(reach.returning.visited, std::vector<std::uint32_t>(all.begin(), all.begin() + 11));
}

TEST(ThumbDecode, ReachReturnsThroughCalls) {
    // 0x100: bl 0x10A; cmp r0, #0; beq 0x100; bx lr; 0x10A: ldr r0, [r1, #0]; bx lr
    const auto calls = code({0xF000, 0xF803, 0x2800, 0xD0FB, 0x4770, 0x6808, 0x4770});
    const thumb::Reach reach = thumb::reach(calls, 0x100, 0x100, 64);
    ASSERT_TRUE(reach.known);
    EXPECT_EQ(reach.all.visited, (std::vector<std::uint32_t>{0x100, 0x104, 0x106, 0x108, 0x10A, 0x10C}));
    EXPECT_EQ(reach.all.regs, r(0) | kLr | kPc);
    // The callee returns through a register: only the caller's side comes back.
    EXPECT_EQ(reach.returning.visited, (std::vector<std::uint32_t>{0x100, 0x104, 0x106}));
}

TEST(ThumbDecode, ReachKeepsTheReturningPartPastWhatItCannotDecode) {
    const std::vector<std::uint32_t> loop{0x0800034A, 0x0800034C, 0x0800034E, 0x08000350, 0x08000352, 0x08000354,
                                          0x08000356, 0x08000358, 0x0800035A, 0x0800035C, 0x0800035E};
    auto with_cpsid = kWaitSr1;
    with_cpsid[0x0800036A - kWaitBase] = 0x72; // an exit's branch becomes cpsid i
    with_cpsid[0x0800036B - kWaitBase] = 0xB6;
    // Code cut before the exits end; too few instructions allowed for all of them.
    for (const thumb::Reach &reach : {thumb::reach(with_cpsid, kWaitBase, 0x08000350, 64),
                                      thumb::reach(std::span(kWaitSr1).first(0x20), kWaitBase, 0x08000350, 64),
                                      thumb::reach(kWaitSr1, kWaitBase, 0x08000350, 16)}) {
        EXPECT_FALSE(reach.known);
        EXPECT_TRUE(reach.all.visited.empty());
        EXPECT_EQ(reach.returning.visited, loop);
        EXPECT_EQ(reach.returning.regs, r(4) | kPc);
    }
    EXPECT_TRUE(thumb::reach(kWaitSr1, kWaitBase, 0x08000350, 17).known);
    // An undecoded instruction on one path through the loop leaves that path out.
    auto wfi_in_loop = kWaitSr1;
    wfi_in_loop[0x08000354 - kWaitBase] = 0x30; // lsls becomes wfi
    wfi_in_loop[0x08000355 - kWaitBase] = 0xBF;
    const thumb::Reach one_path = thumb::reach(wfi_in_loop, kWaitBase, 0x08000350, 64);
    EXPECT_FALSE(one_path.known);
    EXPECT_EQ(one_path.returning.visited, (std::vector<std::uint32_t>{0x0800034A, 0x0800034C, 0x0800034E, 0x08000350,
                                                                      0x08000358, 0x0800035A, 0x0800035C, 0x0800035E}));
    // A start outside the code.
    const thumb::Reach outside = thumb::reach(kWaitSr1, kWaitBase, 0x08000340, 64);
    EXPECT_FALSE(outside.known);
    EXPECT_TRUE(outside.returning.visited.empty());
}

} // namespace
} // namespace tolvenor::mcu
