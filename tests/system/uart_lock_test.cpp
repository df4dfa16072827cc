// The UART handle's lock in the built image: the transmit routine really
// stores it (a plain field would let the optimiser drop the store, and a
// receive interrupt would never find it held), and a receive interrupt that
// comes in while it is held has its echo and its re-arm refused.
#include <optional>

#include "bench_fixture.h"
#include "tolvenor/mcu/elf_image.h"

namespace tolvenor::system_test {
namespace {

// UART_HandleTypeDef as the firmware lays it out (32-bit pointers, one-byte
// enumerations).
constexpr std::uint32_t kLockOffset = 48;
constexpr std::uint32_t kRxStateOffset = 50;
constexpr std::uint8_t kLocked = 1;
constexpr std::uint8_t kStateReady = 0x20, kStateBusyRx = 0x22;

// The instruction after the first `strb.w rt, [rn, #48]` (the lock being
// taken) in the transmit routine, whatever name LTO gave its clone.
std::optional<std::uint32_t> after_lock_taken(const mcu::ElfImage &image) {
    for (const auto &sym : image.symbols()) {
        if (!sym.function || sym.name.find("HAL_UART_Transmit") == std::string::npos) {
            continue;
        }
        for (const auto &seg : image.segments()) {
            if (sym.address < seg.address || sym.address + sym.size > seg.address + seg.bytes.size()) {
                continue;
            }
            const auto half = [&](std::uint32_t a) {
                const std::size_t i = a - seg.address;
                return static_cast<std::uint16_t>(seg.bytes[i] | seg.bytes[i + 1] << 8);
            };
            for (std::uint32_t a = sym.address; a + 4 <= sym.address + sym.size; a += 2) {
                const bool strb_w = (half(a) & 0xFFF0u) == 0xF880u; // STRB.W (immediate, T2)
                if (strb_w && (half(a + 2) & 0x0FFFu) == kLockOffset) {
                    return a + 4;
                }
            }
        }
    }
    return std::nullopt;
}

TEST(UartLock, TheBannersTransmissionHoldsTheHandleLockWhileItSetsUp) {
    const auto image = mcu::ElfImage::load(firmware_path());
    const auto locked = after_lock_taken(image);
    ASSERT_TRUE(locked) << "no store to the UART handle's lock in HAL_UART_Transmit: the optimiser dropped it";

    auto bench = make_bench();
    ASSERT_TRUE(bench);
    const auto huart2 = bench->symbol("huart2");
    ASSERT_TRUE(huart2);
    ASSERT_TRUE(bench->run_to(*locked, 1'500_ms));
    EXPECT_TRUE(bench->serial_output().empty()) << "the banner is the first transmission";
    EXPECT_EQ(bench->read8(*huart2 + kLockOffset), kLocked);

    // Released before the first byte goes out; the menu follows as usual.
    boot(*bench);
    EXPECT_EQ(bench->read8(*huart2 + kLockOffset), 0u);
    EXPECT_EQ(bench->serial_text().substr(199), menu());
}

// The take and the release of the lock lie in one block, and the machine
// otherwise takes interrupts only between blocks: stop right after the take
// and let a received byte complete at that instant.
TEST(UartLock, AReceiveInterruptInsideTheLockHasItsEchoAndReArmRefused) {
    const auto image = mcu::ElfImage::load(firmware_path());
    const auto locked = after_lock_taken(image);
    ASSERT_TRUE(locked);
    auto bench = make_bench();
    ASSERT_TRUE(bench);
    const auto huart2 = bench->symbol("huart2"), recch = bench->symbol("recch"), flag = bench->symbol("trata_dtmenu");
    ASSERT_TRUE(huart2 && recch && flag);
    ASSERT_TRUE(bench->run_to(*locked, 1'500_ms));
    ASSERT_EQ(bench->read8(*huart2 + kRxStateOffset), kStateBusyRx) << "reception armed at start-up";

    const std::uint64_t exceptions = bench->machine_stats().exceptions;
    bench->type_now('x');
    ASSERT_TRUE(bench->run_to(*locked, 1_ms)) << "back at the interrupted instruction";
    EXPECT_GT(bench->machine_stats().exceptions, exceptions);
    EXPECT_EQ(bench->read8(*recch), 'x');
    EXPECT_EQ(bench->read8(*flag), 1u);
    EXPECT_EQ(bench->read8(*huart2 + kLockOffset), kLocked);
    EXPECT_TRUE(bench->serial_output().empty()) << "the echo was refused (HAL_BUSY)";
    EXPECT_EQ(bench->read8(*huart2 + kRxStateOffset), kStateReady) << "the re-arm was refused (HAL_BUSY)";

    // The main loop arms the reception again, hands the key on, and the
    // console keeps listening.
    boot(*bench);
    EXPECT_EQ(bench->read8(*huart2 + kRxStateOffset), kStateBusyRx);
    EXPECT_EQ(bench->serial_text().substr(199, menu().size()), menu());
    EXPECT_EQ(bench->serial_text().find('x'), std::string::npos) << "never echoed";
    EXPECT_EQ(type_keys(*bench, "1").substr(0, 1), "1");
    EXPECT_FALSE(any_not_honoured(*bench)) << reports_text(*bench);
}

} // namespace
} // namespace tolvenor::system_test
