// The allocator's heap hook against a small test memory map. sysmem.cpp is
// compiled for this test with its linker symbols renamed onto the map below:
//   _end -> test_heap_start, _estack -> test_stack_top,
//   _Min_Stack_Size -> test_min_stack_size (absolute, like on the chip).
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <gtest/gtest.h>

extern "C" {
extern std::uint8_t test_heap_start[];
extern std::uint8_t test_stack_top[];
void *_sbrk(std::ptrdiff_t incr);
}

// 3 KiB of "RAM" from the end of .bss to the top of the stack, with a 1 KiB
// stack gap: the heap may take 2 KiB.
asm(R"(
    .pushsection .bss.tolvenor_test_ram, "aw", @nobits
    .balign 8
    .globl test_heap_start
test_heap_start:
    .space 0xC00
    .globl test_stack_top
test_stack_top:
    .popsection
    .globl test_min_stack_size
    .set test_min_stack_size, 0x400
)");

namespace {

void *const kFailed = reinterpret_cast<void *>(-1);

// One sequence: the heap end is process-wide state that starts unset.
TEST(Sbrk, GrowsFromEndOfBssUpToTheStackGapAndNoFurther) {
    // Addresses as integers: the two symbols bound one region the compiler
    // cannot see, so pointer arithmetic across them would look out of bounds.
    std::uint8_t *const start = test_heap_start;
    std::uint8_t *const limit =
        reinterpret_cast<std::uint8_t *>(reinterpret_cast<std::uintptr_t>(test_stack_top) - 0x400);

    EXPECT_EQ(_sbrk(0), start) << "the first call starts the heap at _end";
    EXPECT_EQ(_sbrk(24), start);
    EXPECT_EQ(_sbrk(-8), start + 24) << "the allocator may hand memory back";
    EXPECT_EQ(_sbrk(0), start + 16);

    // Up to the limit exactly.
    EXPECT_EQ(_sbrk(limit - (start + 16)), start + 16);
    EXPECT_EQ(_sbrk(0), limit);

    // One byte more fails and leaves the end where it was.
    errno = 0;
    EXPECT_EQ(_sbrk(1), kFailed);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(_sbrk(0), limit);

    // So does a request far beyond.
    errno = 0;
    EXPECT_EQ(_sbrk(PTRDIFF_MAX / 2), kFailed);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(_sbrk(0), limit);
}

} // namespace
