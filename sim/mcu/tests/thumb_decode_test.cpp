// The Thumb decoding the machine counts time and finds store-free loops with:
// a table of encodings (first halfword) with their length and whether they
// may write memory, and whole code sequences.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "thumb.h"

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

} // namespace
} // namespace tolvenor::mcu
