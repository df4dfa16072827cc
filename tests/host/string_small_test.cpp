// The firmware's own string routines, compiled for this test under other
// names (tv_memset, tv_strlen, tv_strcpy, tv_strcat) so the host's C library
// stays in use around them.
#include <array>
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

extern "C" {
void *tv_memset(void *dest, int c, std::size_t n);
std::size_t tv_strlen(const char *s);
char *tv_strcpy(char *dest, const char *src);
char *tv_strcat(char *dest, const char *src);
}

namespace {

// Writing from index 1 leaves a guard byte on both sides: the largest n, 32, ends at index 32 and
// the 0xAA at 33 must survive. The value 0x1FF has bits above the low byte, so the expected fill
// is 0xFF.
TEST(StringSmall, MemsetFillsExactlyNBytesWithTheLowByte) {
    for (std::size_t n : {0u, 1u, 7u, 32u}) {
        std::array<unsigned char, 40> buf{};
        buf.fill(0xAA);
        EXPECT_EQ(tv_memset(buf.data() + 1, 0x1FF, n), buf.data() + 1);
        EXPECT_EQ(buf[0], 0xAA) << n;
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(buf[1 + i], 0xFF) << n;
        }
        EXPECT_EQ(buf[1 + n], 0xAA) << "n = " << n << ": one byte too many";
    }
}

TEST(StringSmall, CopyAppendAndLengthBuildATextLikeTheConsole) {
    // 255 characters plus the terminator fill the 256-byte buffer exactly; the 200 and 55
    // character pieces below add up to this case.
    const std::string longest(255, '-'); // a full TxBuffer
    for (const std::string &first : {std::string{}, std::string{"\n\r"}, longest.substr(0, 200)}) {
        for (const std::string &second : {std::string{}, std::string{"Tolvenor \xc3\xa9"}, longest.substr(0, 55)}) {
            std::array<char, 256> buf;
            // A non-zero filler, so a terminator that was not written cannot be mistaken for one
            // already there.
            buf.fill('#');
            EXPECT_EQ(tv_strcpy(buf.data(), first.c_str()), buf.data());
            EXPECT_EQ(tv_strlen(buf.data()), first.size());
            EXPECT_EQ(tv_strcat(buf.data(), second.c_str()), buf.data());
            EXPECT_EQ(std::string(buf.data()), first + second);
            EXPECT_EQ(tv_strlen(buf.data()), first.size() + second.size());
            // At 200 + 55 the terminator sits at index 255 and no byte follows it to check, hence
            // the bound.
            if (first.size() + second.size() + 1 < buf.size()) {
                EXPECT_EQ(buf[first.size() + second.size() + 1], '#') << "wrote past the terminator";
            }
        }
    }
}

} // namespace
