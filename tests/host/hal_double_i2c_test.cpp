// The double's I2C operations against the contract the EEPROM bank driver
// relies on: entry rule, frames, bus time, one shared deadline, results, and
// a handle that is usable again after every failure. Also its tick.
#include "host_bench.h"
#include "tolvenor/devices/bus_transfer.h"

using hal_double::Chip;
using tolvenor::devices::Nanos;
using tolvenor::devices::transfer_texts;
using tolvenor::devices::operator""_ms;
using tolvenor::devices::operator""_us;

namespace {

// Acknowledges its address and NACKs the n-th byte written to it.
class RefusesByte final : public tolvenor::devices::I2cDevice {
public:
    explicit RefusesByte(int n) : n_(n) {}
    uint8_t address() const override { return 0x50; }
    void on_start() override { count_ = 0; }
    bool on_address(uint8_t, bool) override { return true; }
    bool on_write(uint8_t) override { return ++count_ != n_; }
    uint8_t on_read() override { return 0x00; }
    void on_master_ack(bool) override {}
    void on_stop() override {}

private:
    int n_;
    int count_ = 0;
};

class DoubleI2c : public HostBench {
protected:
    std::vector<std::string> frames() const { return transfer_texts(hal_double::bus().log()); }
    void expect_handle_free() {
        EXPECT_EQ(hi2c1.State, HAL_I2C_STATE_READY);
        EXPECT_EQ(hi2c1.Lock, HAL_UNLOCKED);
    }
    uint8_t data_[32] = {0x41};
};

TEST_F(DoubleI2c, TickAndDelayFollowTheVirtualClock) {
    EXPECT_EQ(HAL_GetTick(), 0u);
    hal_double::clock().advance_to(2'999'999);
    EXPECT_EQ(HAL_GetTick(), 2u);
    // From just before a tick: the delay waits the requested ticks plus one.
    HAL_Delay(5);
    EXPECT_EQ(HAL_GetTick(), 8u);
    EXPECT_EQ(hal_double::clock().now(), 8_ms);
    HAL_Delay(0);
    EXPECT_EQ(hal_double::clock().now(), 9_ms);
    HAL_IncTick();
    EXPECT_EQ(HAL_GetTick(), 10u);
    EXPECT_EQ(uwTick, 10u);
}

// 100 kHz: START and STOP one bit time, a byte with its acknowledge nine.
TEST_F(DoubleI2c, FramesAndBusTime) {
    Chip chip(0);
    const Nanos t0 = hal_double::clock().now();
    ASSERT_EQ(HAL_I2C_Mem_Write(&hi2c1, 0xA0, 0x0102, I2C_MEMADD_SIZE_16BIT, data_, 1, 100), HAL_OK);
    EXPECT_EQ(hal_double::clock().now() - t0, 10_us + 4 * 90_us + 10_us);

    hal_double::clock().advance_by(6_ms);
    const Nanos t1 = hal_double::clock().now();
    ASSERT_EQ(HAL_I2C_IsDeviceReady(&hi2c1, 0xA0, 1, 10), HAL_OK);
    EXPECT_EQ(hal_double::clock().now() - t1, 10_us + 90_us + 10_us);

    uint8_t got[2] = {};
    const Nanos t2 = hal_double::clock().now();
    ASSERT_EQ(HAL_I2C_Mem_Read(&hi2c1, 0xA0, 0x0101, I2C_MEMADD_SIZE_16BIT, got, 2, 100), HAL_OK);
    EXPECT_EQ(hal_double::clock().now() - t2, 2 * 10_us + 6 * 90_us + 10_us);
    EXPECT_EQ(got[0], 0xFF);
    EXPECT_EQ(got[1], 0x41);

    ASSERT_EQ(HAL_I2C_Mem_Write(&hi2c1, 0xA0, 0x07, I2C_MEMADD_SIZE_8BIT, data_, 1, 100), HAL_OK);
    EXPECT_EQ(frames(), (std::vector<std::string>{"S @A0+ 01+ 02+ 41+ P", "S @A0+ P",
                                                  "S @A0+ 01+ 01+ Sr @A1+ <FF+ <41- P", "S @A0+ 07+ 41+ P"}));
    expect_handle_free();
}

TEST_F(DoubleI2c, NackEndsTheTransferWithStop) {
    RefusesByte dev(3);
    hal_double::bus().attach(dev);
    uint8_t got = 0x77;
    EXPECT_EQ(HAL_I2C_Mem_Write(&hi2c1, 0xA0, 0x1234, I2C_MEMADD_SIZE_16BIT, data_, 4, 100), HAL_ERROR);
    EXPECT_EQ(hi2c1.ErrorCode, HAL_I2C_ERROR_AF);
    expect_handle_free();
    EXPECT_EQ(HAL_I2C_IsDeviceReady(&hi2c1, 0xA2, 1, 10), HAL_ERROR); // nobody at 0x51
    EXPECT_EQ(HAL_I2C_Mem_Read(&hi2c1, 0xA2, 0, I2C_MEMADD_SIZE_16BIT, &got, 1, 100), HAL_ERROR);
    EXPECT_EQ(got, 0x77);
    EXPECT_EQ(frames(), (std::vector<std::string>{"S @A0+ 12+ 34+ 41- P", "S @A2- P", "S @A2- P"}));
    EXPECT_FALSE(hal_double::bus().busy());
    hal_double::bus().detach(dev);
}

// None of the refusals of the entry rule puts anything on the bus.
TEST_F(DoubleI2c, EntryRule) {
    Chip chip(0);
    uint8_t got = 0;
    const auto all_three = [&] {
        return std::vector<HAL_StatusTypeDef>{
            HAL_I2C_Mem_Write(&hi2c1, 0xA0, 0, I2C_MEMADD_SIZE_16BIT, data_, 1, 100),
            HAL_I2C_Mem_Read(&hi2c1, 0xA0, 0, I2C_MEMADD_SIZE_16BIT, &got, 1, 100),
            HAL_I2C_IsDeviceReady(&hi2c1, 0xA0, 1, 10),
        };
    };
    const std::vector<HAL_StatusTypeDef> busy(3, HAL_BUSY);

    hi2c1.State = HAL_I2C_STATE_RESET;
    Nanos t0 = hal_double::clock().now();
    EXPECT_EQ(all_three(), busy);
    EXPECT_EQ(hal_double::clock().now(), t0) << "not ready: refused at once";
    hi2c1.State = HAL_I2C_STATE_READY;

    hi2c1.Lock = HAL_LOCKED;
    EXPECT_EQ(all_three(), busy);
    EXPECT_EQ(hi2c1.Lock, HAL_LOCKED) << "someone else's lock is not released";
    hi2c1.Lock = HAL_UNLOCKED;

    // A busy bus is waited for I2C_TIMEOUT_BUSY_FLAG ms from the call.
    hal_double::i2c_stuck_busy(true);
    t0 = hal_double::clock().now();
    EXPECT_EQ(HAL_I2C_Mem_Write(&hi2c1, 0xA0, 0, I2C_MEMADD_SIZE_16BIT, data_, 1, 100), HAL_BUSY);
    EXPECT_EQ(hal_double::clock().now() - t0, (I2C_TIMEOUT_BUSY_FLAG + 1) * 1_ms);
    EXPECT_TRUE(hal_double::bus().log().empty());
    expect_handle_free();

    // ... and the operation goes ahead when it frees up within that time.
    hal_double::clock().schedule_in(3_ms, [] { hal_double::i2c_stuck_busy(false); });
    EXPECT_EQ(HAL_I2C_IsDeviceReady(&hi2c1, 0xA0, 1, 10), HAL_OK);
    EXPECT_EQ(frames(), std::vector<std::string>{"S @A0+ P"});
}

// One deadline of Timeout ms from the call covers the whole transfer: each
// byte is quick, but 35 of them do not fit in 1 ms.
TEST_F(DoubleI2c, OneSharedDeadlineAndNoStopWhenItPasses) {
    Chip chip(0);
    const uint32_t tickstart = HAL_GetTick();
    EXPECT_EQ(HAL_I2C_Mem_Write(&hi2c1, 0xA0, 0, I2C_MEMADD_SIZE_16BIT, data_, 32, 1), HAL_ERROR);
    EXPECT_EQ(HAL_GetTick() - tickstart, 2u);
    EXPECT_EQ(hi2c1.ErrorCode, HAL_I2C_ERROR_TIMEOUT);
    expect_handle_free();
    EXPECT_TRUE(hal_double::bus().busy());
    const auto f = frames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].substr(0, 14), "S @A0+ 00+ 00+");
    EXPECT_EQ(f[0].back(), '+') << "left without STOP";

    // Later calls find the bus busy until someone frees it.
    EXPECT_EQ(HAL_I2C_IsDeviceReady(&hi2c1, 0xA0, 1, 10), HAL_BUSY);
    hal_double::i2c_release_bus();
    hal_double::clock().advance_by(6_ms);
    EXPECT_EQ(HAL_I2C_IsDeviceReady(&hi2c1, 0xA0, 1, 10), HAL_OK);
}

TEST_F(DoubleI2c, TargetHoldingTheClock) {
    Chip chip(0);
    hal_double::i2c_never_answers(0x50, true);
    uint8_t got = 0x77;

    uint32_t tickstart = HAL_GetTick();
    EXPECT_EQ(HAL_I2C_Mem_Read(&hi2c1, 0xA0, 0, I2C_MEMADD_SIZE_16BIT, &got, 1, 100), HAL_ERROR);
    EXPECT_EQ(HAL_GetTick() - tickstart, 101u);
    EXPECT_EQ(got, 0x77);
    EXPECT_EQ(frames(), std::vector<std::string>{"S"});
    expect_handle_free();
    hal_double::i2c_release_bus();

    // The probe gives up after its Timeout, sends STOP, and reports an error.
    hal_double::bus().clear_log();
    tickstart = HAL_GetTick();
    EXPECT_EQ(HAL_I2C_IsDeviceReady(&hi2c1, 0xA0, 1, 10), HAL_ERROR);
    EXPECT_GE(HAL_GetTick() - tickstart, 11u);
    EXPECT_EQ(frames(), std::vector<std::string>{"S P"});
    expect_handle_free();

    // A START that never comes: time-out.
    hal_double::i2c_never_answers(0x50, false);
    hal_double::i2c_start_never_completes(true);
    EXPECT_EQ(HAL_I2C_IsDeviceReady(&hi2c1, 0xA0, 1, 10), HAL_TIMEOUT);
    EXPECT_EQ(HAL_I2C_Mem_Write(&hi2c1, 0xA0, 0, I2C_MEMADD_SIZE_16BIT, data_, 1, 100), HAL_ERROR);
    expect_handle_free();
    hal_double::i2c_start_never_completes(false);
    EXPECT_EQ(HAL_I2C_IsDeviceReady(&hi2c1, 0xA0, 1, 10), HAL_OK);
}

} // namespace
