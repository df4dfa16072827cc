// The engine under the machine, on what the debugger and the firmware do to
// translated code: a guest store over code in SRAM, a debugger's write that
// bypasses the engine followed by the removal of the cached range, and the
// replacement of the engine's page locks (engine_page_locks.cpp) being the
// one the store path reaches.
#include <array>
#include <cstring>

#include <gtest/gtest.h>

#include "core/engine.h"
#include "core/engine_page_locks.h"

namespace tolvenor::mcu {
namespace {

constexpr std::uint32_t kFlash = 0x08000000;
constexpr std::uint32_t kSram = 0x20000000;
constexpr std::uint32_t kCode = kSram + 0x100; // code the tests rewrite
constexpr std::uint16_t kSpin = 0xE7FE;        // b .

// movs r0, #imm
constexpr std::uint16_t movs_r0(std::uint8_t imm) { return static_cast<std::uint16_t>(0x2000 | imm); }

class EngineCode : public ::testing::Test {
protected:
    EngineCode() {
        check_uc(uc_mem_map_ptr(engine.uc(), kFlash, flash.size(), UC_PROT_READ | UC_PROT_EXEC, flash.data()), "flash");
        check_uc(uc_mem_map_ptr(engine.uc(), kSram, sram.size(), UC_PROT_ALL, sram.data()), "sram");
        // In flash: str r1, [r2]; b .
        put(flash, 0, {0x6011, kSpin});
        put_code(7);
    }

    void put(std::array<std::uint8_t, 0x1000> &mem, std::uint32_t offset, std::initializer_list<std::uint16_t> code) {
        for (std::uint16_t h : code) {
            std::memcpy(mem.data() + offset, &h, 2);
            offset += 2;
        }
    }
    // The SRAM code: movs r0, #value; b .
    void put_code(std::uint8_t value) { put(sram, kCode - kSram, {movs_r0(value), kSpin}); }

    // Runs from `pc` to the `b .` after it; returns r0.
    std::uint32_t run(std::uint32_t pc, std::uint32_t spin) {
        check_uc(uc_emu_start(engine.uc(), pc | 1, spin, 0, 0), "run");
        return engine.get(UC_ARM_REG_R0);
    }
    std::uint32_t run_sram_code() { return run(kCode, kCode + 2); }

    // A guest store of the word `value` over the SRAM code.
    void guest_store(std::uint32_t value) {
        engine.set(UC_ARM_REG_R1, value);
        engine.set(UC_ARM_REG_R2, kCode);
        run(kFlash, kFlash + 2);
    }

    alignas(4) std::array<std::uint8_t, 0x1000> flash{};
    alignas(4) std::array<std::uint8_t, 0x1000> sram{};
    Engine engine;
};

TEST_F(EngineCode, AGuestStoreOverTranslatedCodeInvalidatesIt) {
    ASSERT_EQ(run_sram_code(), 7u); // translated and cached
#ifdef TOLVENOR_ENGINE_PAGE_LOCKS
    const std::uint64_t before = engine_page_lock_calls();
#endif
    guest_store(static_cast<std::uint32_t>(kSpin) << 16 | movs_r0(9));
#ifdef TOLVENOR_ENGINE_PAGE_LOCKS
    EXPECT_GT(engine_page_lock_calls(), before) << "the store path did not reach the replacement";
#endif
    EXPECT_EQ(run_sram_code(), 9u);
    // Again, now that the page has a write history (the engine counts writes
    // to a page with code before it builds its bitmap of code bytes).
    for (std::uint8_t v = 10; v < 30; ++v) {
        guest_store(static_cast<std::uint32_t>(kSpin) << 16 | movs_r0(v));
        ASSERT_EQ(run_sram_code(), v);
    }
}

TEST_F(EngineCode, RemovingTheCachedRangeShowsADebuggersWrite) {
    ASSERT_EQ(run_sram_code(), 7u);
    // The debugger writes memory through the host pointer, as
    // MachineDebug::write_memory does, then removes the cached code the way
    // it does after a write or a watchpoint change.
    for (std::uint8_t v = 1; v < 20; ++v) {
        put_code(v);
        check_uc(uc_ctl_remove_cache(engine.uc(), kSram, kSram + sram.size()), "remove cache");
        check_uc(uc_ctl_remove_cache(engine.uc(), kFlash, kFlash + flash.size()), "remove cache");
        ASSERT_EQ(run_sram_code(), v);
        // One instruction's range, as a run to a stop address removes it.
        put_code(static_cast<std::uint8_t>(v + 100));
        check_uc(uc_ctl_remove_cache(engine.uc(), kCode, kCode + 2), "remove cache");
        ASSERT_EQ(run_sram_code(), v + 100u);
    }
}

// The replacement is built only for the engine it was written for, and the
// engine loaded at run time is that one.
TEST(EnginePageLocks, BuiltOnlyForUnicorn201) {
    const unsigned version = uc_version(nullptr, nullptr);
    const bool is_201 = (version >> 8) == 0x020001;
#ifdef TOLVENOR_ENGINE_PAGE_LOCKS
    EXPECT_TRUE(is_201) << std::hex << version;
#else
    if (is_201) {
        ADD_FAILURE() << "Unicorn 2.0.1 loaded, but the page-lock replacement was not built";
    }
    GTEST_SKIP() << "replacement not built for this Unicorn (" << std::hex << version << ")";
#endif
}

} // namespace
} // namespace tolvenor::mcu
