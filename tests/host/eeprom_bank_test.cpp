// The EEPROM bank driver on the host: the frames it puts on the bus, its
// argument checks, its acknowledge polling and the bound on it, and its
// erase made of page writes.
#include <algorithm>
#include <cstdio>

#include "eeprom_bank.h"
#include "host_bench.h"
#include "tolvenor/devices/bus_transfer.h"

using hal_double::Chip;
using tolvenor::devices::BusEventKind;
using tolvenor::devices::transfer_texts;
using tolvenor::devices::operator""_ms;

namespace {

class EepromBank : public HostBench {
protected:
    std::vector<std::string> frames() const { return transfer_texts(hal_double::bus().log()); }
};

TEST_F(EepromBank, BusAddressOfEveryChipId) {
    for (uint8_t id = 0; id < NCIS; id++) {
        EXPECT_EQ(EEPROM_GET_ADDR(id), 0xA0 + 2 * id) << "chip id " << int(id);
    }
}

TEST_F(EepromBank, ByteWriteThenPollingUntilTheChipAcknowledges) {
    Chip chip(5);
    ASSERT_EQ(EEPROM_writeByte(5, 0x1234, 0x41), HAL_OK);

    const auto f = frames();
    ASSERT_GE(f.size(), 3u);
    EXPECT_EQ(f.front(), "S @AA+ 12+ 34+ 41+ P");
    // The chip refuses its address during its 5 ms write cycle, then
    // acknowledges; the driver returns at that first acknowledge.
    for (std::size_t i = 1; i + 1 < f.size(); i++) {
        EXPECT_EQ(f[i], "S @AA- P") << "probe " << i;
    }
    EXPECT_EQ(f.back(), "S @AA+ P");
    EXPECT_FALSE(chip->in_write_cycle());
    EXPECT_EQ(chip->peek(0x1234), 0x41);
}

TEST_F(EepromBank, ByteReadFrameAndValue) {
    Chip chip(5);
    const uint8_t image[] = {0x5A};
    chip->load(image, 0x1234);
    uint8_t value = 0;
    ASSERT_EQ(EEPROM_readByte(5, 0x1234, &value), HAL_OK);
    EXPECT_EQ(value, 0x5A);
    EXPECT_EQ(frames(), std::vector<std::string>{"S @AA+ 12+ 34+ Sr @AB+ <5A- P"});
}

TEST_F(EepromBank, MemoryAddressGoesOutHighByteFirstAndIsNotRefusedAboveTheChip) {
    // Keeping addresses below 8192 is the console's job: the driver sends any
    // 16-bit value as it is.
    struct Case {
        uint16_t address;
        const char *frame;
    };
    const Case cases[] = {
        {0x0000, "S @A4+ 00+ 00+ Sr @A5+ <FF- P"},
        {0x1FFF, "S @A4+ 1F+ FF+ Sr @A5+ <FF- P"},
        {0x2000, "S @A4+ 20+ 00+ Sr @A5+ <FF- P"},
        {0xFFFF, "S @A4+ FF+ FF+ Sr @A5+ <FF- P"},
    };
    Chip chip(2);
    for (const Case &c : cases) {
        hal_double::bus().clear_log();
        uint8_t value = 0;
        EXPECT_EQ(EEPROM_readByte(2, c.address, &value), HAL_OK);
        EXPECT_EQ(frames(), std::vector<std::string>{c.frame}) << std::hex << c.address;
    }
}

TEST_F(EepromBank, ChipIdsAboveSevenAndNullDataAreRefusedWithoutBusTraffic) {
    Chip chip(0); // answers at 0x50, so a masked id would reach it
    for (const uint8_t id : {uint8_t{8}, uint8_t{255}}) {
        uint8_t value = 0x77;
        EXPECT_EQ(EEPROM_writeByte(id, 0, 0x41), HAL_ERROR) << int(id);
        EXPECT_EQ(EEPROM_readByte(id, 0, &value), HAL_ERROR) << int(id);
        EXPECT_EQ(EEPROM_eraseChip(id), HAL_ERROR) << int(id);
        EXPECT_EQ(value, 0x77);
    }
    EXPECT_EQ(EEPROM_readByte(0, 0, nullptr), HAL_ERROR);
    EXPECT_TRUE(hal_double::bus().log().empty());
    EXPECT_EQ(chip->peek(0), 0xFF);
}

TEST_F(EepromBank, AbsentChipFailsAfterOneAttemptWithoutPolling) {
    Chip other(1); // something on the bus, but not chip 3
    uint8_t value = 0x77;

    EXPECT_EQ(EEPROM_writeByte(3, 0x0010, 0x41), HAL_ERROR);
    EXPECT_EQ(frames(), std::vector<std::string>{"S @A6- P"});

    hal_double::bus().clear_log();
    EXPECT_EQ(EEPROM_readByte(3, 0x0010, &value), HAL_ERROR);
    EXPECT_EQ(value, 0x77);
    EXPECT_EQ(frames(), std::vector<std::string>{"S @A6- P"});

    hal_double::bus().clear_log();
    EXPECT_EQ(EEPROM_eraseChip(3), HAL_ERROR);
    EXPECT_EQ(frames(), std::vector<std::string>{"S @A6- P"});
}

// The number of refused probes does not change the result; a chip still
// writing 25 ms after the transfer ended makes the write fail.
TEST_F(EepromBank, AcknowledgePollingIsBoundedAt25Ticks) {
    struct Case {
        tolvenor::devices::Nanos t_wr;
        HAL_StatusTypeDef expected;
    };
    const Case cases[] = {
        {0, HAL_OK}, {1_ms, HAL_OK}, {5_ms, HAL_OK}, {20_ms, HAL_OK}, {30_ms, HAL_ERROR}, {1000_ms, HAL_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "t_WR " << c.t_wr / 1_ms << " ms");
        hal_double::reset();
        HAL_I2C_Init(&hi2c1);
        Chip chip(4, c.t_wr);

        ASSERT_EQ(EEPROM_writeByte(4, 0x0100, 0x99), c.expected);
        const auto &log = hal_double::bus().log();
        ASSERT_GE(log.size(), 6u);
        const auto first_stop =
            std::find_if(log.begin(), log.end(), [](const auto &e) { return e.kind == BusEventKind::Stop; });
        const uint32_t end_tick = static_cast<uint32_t>(first_stop->end / 1_ms);

        const auto f = frames();
        if (c.expected == HAL_OK) {
            EXPECT_EQ(f.back(), "S @A8+ P");
        } else {
            // Every probe refused, and the driver gave up at the first check
            // that found 25 ticks gone.
            EXPECT_TRUE(std::all_of(f.begin() + 1, f.end(), [](const auto &s) { return s == "S @A8- P"; }));
            EXPECT_EQ(HAL_GetTick() - end_tick, EEPROM_WRITE_CYCLE_TIMEOUT_MS);
            EXPECT_FALSE(hal_double::bus().busy());
        }
        EXPECT_EQ(hi2c1.State, HAL_I2C_STATE_READY);
        EXPECT_EQ(hi2c1.Lock, HAL_UNLOCKED);
    }
}

TEST_F(EepromBank, EraseWritesEveryPageInOrderAndWaitsOutEachCycle) {
    Chip chip(6);
    std::vector<uint8_t> pattern(TAM_EEPROM);
    for (std::size_t i = 0; i < pattern.size(); i++) {
        pattern[i] = static_cast<uint8_t>(i * 7);
    }
    chip->load(pattern);

    ASSERT_EQ(EEPROM_eraseChip(6), HAL_OK);

    std::string blank;
    for (int i = 0; i < EEPROM_PAGE_SIZE; i++) {
        blank += " FF+";
    }
    const auto f = frames();
    std::size_t page = 0;
    bool acked_since_last_page = true;
    for (const std::string &frame : f) {
        if (frame == "S @AC- P") {
            continue;
        }
        if (frame == "S @AC+ P") {
            acked_since_last_page = true;
            continue;
        }
        char head[32];
        std::snprintf(head, sizeof head, "S @AC+ %02X+ %02X+", unsigned(page * 32 >> 8), unsigned(page * 32 & 0xFF));
        ASSERT_TRUE(acked_since_last_page) << "page " << page << " written before the previous cycle ended";
        ASSERT_EQ(frame, std::string(head) + blank + " P") << "page " << page;
        acked_since_last_page = false;
        page++;
    }
    EXPECT_EQ(page, 256u);
    EXPECT_TRUE(acked_since_last_page);
    EXPECT_TRUE(std::all_of(chip->contents().begin(), chip->contents().end(), [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(chip->stats().page_writes, 256u);
}

TEST_F(EepromBank, EraseStopsAtTheFirstPageWhoseCycleNeverEnds) {
    Chip chip(6, 1000_ms);
    EXPECT_EQ(EEPROM_eraseChip(6), HAL_ERROR);
    const auto f = frames();
    EXPECT_EQ(std::count_if(f.begin(), f.end(), [](const auto &s) { return s.size() > 10; }), 1)
        << "only page 0 may be written";
}

// The driver returns whatever the I2C layer refuses with, never HAL_TIMEOUT,
// and the handle is usable again once the cause is gone.
TEST_F(EepromBank, LowerLayerRefusalsPassThroughAndLeaveTheHandleUsable) {
    Chip chip(1);
    uint8_t value = 0;

    hal_double::i2c_stuck_busy(true);
    const uint32_t t0 = HAL_GetTick();
    EXPECT_EQ(EEPROM_writeByte(1, 0, 0x41), HAL_BUSY);
    EXPECT_EQ(HAL_GetTick() - t0, I2C_TIMEOUT_BUSY_FLAG + 1);
    EXPECT_EQ(EEPROM_readByte(1, 0, &value), HAL_BUSY);
    EXPECT_TRUE(hal_double::bus().log().empty());
    hal_double::i2c_release_bus();

    // A chip that holds the clock: the write runs into its 100 ms deadline
    // and leaves the bus without STOP, so the next call finds it busy.
    hal_double::i2c_never_answers(0x51, true);
    EXPECT_EQ(EEPROM_writeByte(1, 0, 0x41), HAL_ERROR);
    EXPECT_EQ(frames(), std::vector<std::string>{"S"});
    hal_double::i2c_never_answers(0x51, false);
    EXPECT_EQ(EEPROM_readByte(1, 0, &value), HAL_BUSY);
    hal_double::i2c_release_bus();

    hi2c1.Lock = HAL_LOCKED;
    EXPECT_EQ(EEPROM_eraseChip(1), HAL_BUSY);
    hi2c1.Lock = HAL_UNLOCKED;
    hi2c1.State = HAL_I2C_STATE_RESET; // not initialised
    EXPECT_EQ(EEPROM_readByte(1, 0, &value), HAL_BUSY);
    hi2c1.State = HAL_I2C_STATE_READY;

    hal_double::bus().clear_log();
    EXPECT_EQ(EEPROM_writeByte(1, 0, 0x41), HAL_OK);
    EXPECT_EQ(EEPROM_readByte(1, 0, &value), HAL_OK);
    EXPECT_EQ(value, 0x41);
}

// A probe whose START never comes gives HAL_TIMEOUT from the I2C layer; the
// polling treats it like a refusal and the driver still ends with HAL_ERROR.
TEST_F(EepromBank, ProbeTimeoutsDoNotLeakOut) {
    Chip chip(1);
    // Let the write transfer through, then stall every START after it.
    const tolvenor::devices::Subscription stall = hal_double::bus().on_event([](const tolvenor::devices::BusEvent &e) {
        if (e.kind == BusEventKind::Stop) {
            hal_double::i2c_start_never_completes(true);
        }
    });
    EXPECT_EQ(EEPROM_writeByte(1, 0x0042, 0x41), HAL_ERROR);
    EXPECT_EQ(chip->peek(0x0042), 0x41);
}

} // namespace
