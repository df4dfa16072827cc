// The double's UART against the rules the console's transmit and receive
// paths rely on: blocking transmit with one time budget, refusals, arming
// of the one-byte reception, and the order of the receive interrupt's steps.
#include "host_bench.h"

using tolvenor::devices::Nanos;
using tolvenor::devices::operator""_ms;
using tolvenor::devices::operator""_us;

namespace {

std::function<void(UART_HandleTypeDef *)> rx_done;
std::function<void(UART_HandleTypeDef *)> rx_error;

} // namespace

extern "C" void HAL_UART_RxCpltCallback(UART_HandleTypeDef *huart) {
    if (rx_done) {
        rx_done(huart);
    }
}

extern "C" void HAL_UART_ErrorCallback(UART_HandleTypeDef *huart) {
    if (rx_error) {
        rx_error(huart);
    }
}

namespace {

const uint8_t kText[] = "Tolvenor";

class DoubleUart : public HostBench {
protected:
    void TearDown() override {
        rx_done = nullptr;
        rx_error = nullptr;
    }
    uint8_t recch[4] = {};
};

TEST_F(DoubleUart, TransmitTakesTenBitTimesPerByteAndRecordsEachCall) {
    const Nanos t0 = hal_double::clock().now();
    EXPECT_EQ(HAL_UART_Transmit(&huart2, kText, 8, 100), HAL_OK);
    EXPECT_EQ(hal_double::clock().now() - t0, 8 * 86'805u); // 115200 baud, 8N1
    EXPECT_EQ(HAL_UART_Transmit(&huart2, kText, 2, 100), HAL_OK);
    EXPECT_EQ(hal_double::sends(), (std::vector<std::string>{"Tolvenor", "To"}));
    EXPECT_EQ(hal_double::terminal(), "TolvenorTo");
    EXPECT_EQ(huart2.gState, HAL_UART_STATE_READY);
    EXPECT_EQ(huart2.Lock, HAL_UNLOCKED);
}

TEST_F(DoubleUart, TransmitRefusals) {
    EXPECT_EQ(HAL_UART_Transmit(&huart2, nullptr, 4, 100), HAL_ERROR);
    EXPECT_EQ(HAL_UART_Transmit(&huart2, kText, 0, 100), HAL_ERROR);
    huart2.Lock = HAL_LOCKED;
    EXPECT_EQ(HAL_UART_Transmit(&huart2, kText, 1, 100), HAL_BUSY);
    huart2.Lock = HAL_UNLOCKED;

    // A transmission already under way refuses the echo at once.
    HAL_StatusTypeDef nested = HAL_OK;
    hal_double::on_transmit([&](hal_double::TxPoint point, std::size_t sent) {
        if (point == hal_double::TxPoint::AfterByte && sent == 3) {
            nested = HAL_UART_Transmit(&huart2, kText, 1, 10);
        }
    });
    EXPECT_EQ(HAL_UART_Transmit(&huart2, kText, 8, 100), HAL_OK);
    EXPECT_EQ(nested, HAL_BUSY);
    EXPECT_EQ(hal_double::sends(), std::vector<std::string>{"Tolvenor"});
    EXPECT_EQ(hal_double::transmit_calls().size(), 5u);
}

TEST_F(DoubleUart, TransmitTimeoutGivesUpTheReception) {
    ASSERT_EQ(HAL_UART_Receive_IT(&huart2, recch, 1), HAL_OK);
    hal_double::uart_tx_stalled(true);
    const uint32_t tickstart = HAL_GetTick();
    EXPECT_EQ(HAL_UART_Transmit(&huart2, kText, 8, 10), HAL_TIMEOUT);
    EXPECT_EQ(HAL_GetTick() - tickstart, 11u);
    EXPECT_EQ(huart2.gState, HAL_UART_STATE_READY);
    EXPECT_EQ(huart2.RxState, HAL_UART_STATE_READY);
    EXPECT_FALSE(hal_double::uart_rx_armed(huart2));
    EXPECT_EQ(huart2.Lock, HAL_UNLOCKED);

    // A slow line runs out of budget part-way through.
    hal_double::uart_tx_stalled(false);
    huart2.Init.BaudRate = 1200; // 8.3 ms a byte
    EXPECT_EQ(HAL_UART_Transmit(&huart2, kText, 8, 20), HAL_TIMEOUT);
    EXPECT_EQ(hal_double::transmit_calls().back().bytes, "To");
}

TEST_F(DoubleUart, ArmingRules) {
    huart2.ErrorCode = HAL_UART_ERROR_FE;
    EXPECT_EQ(HAL_UART_Receive_IT(&huart2, nullptr, 1), HAL_ERROR);
    EXPECT_EQ(HAL_UART_Receive_IT(&huart2, recch, 0), HAL_ERROR);
    huart2.Lock = HAL_LOCKED;
    EXPECT_EQ(HAL_UART_Receive_IT(&huart2, recch, 1), HAL_BUSY);
    huart2.Lock = HAL_UNLOCKED;
    EXPECT_EQ(HAL_UART_Receive_IT(&huart2, recch, 1), HAL_OK);
    EXPECT_EQ(huart2.ErrorCode, HAL_UART_ERROR_NONE);
    EXPECT_EQ(huart2.RxState, HAL_UART_STATE_BUSY_RX);
    EXPECT_EQ(HAL_UART_Receive_IT(&huart2, recch, 1), HAL_BUSY) << "already armed";
}

// Store, disarm, mark ready, then the callback, which may re-arm.
TEST_F(DoubleUart, ReceptionCompletesBeforeTheCallback) {
    std::string seen;
    rx_done = [&](UART_HandleTypeDef *h) {
        EXPECT_EQ(h, &huart2);
        EXPECT_EQ(h->RxState, HAL_UART_STATE_READY);
        seen += static_cast<char>(recch[0]);
        EXPECT_EQ(HAL_UART_Receive_IT(h, recch, 1), HAL_OK);
    };
    ASSERT_EQ(HAL_UART_Receive_IT(&huart2, recch, 1), HAL_OK);
    hal_double::uart_receive('a');
    hal_double::uart_receive('b');
    EXPECT_EQ(seen, "ab");
    EXPECT_TRUE(hal_double::uart_rx_armed(huart2));
}

// A byte that finds reception unarmed, or interrupts masked, waits in the
// data register; a second one meanwhile is lost to an overrun, reported
// through the error callback, and reception goes on.
TEST_F(DoubleUart, WaitingByteAndOverrun) {
    std::string seen;
    int errors = 0;
    rx_done = [&](UART_HandleTypeDef *h) {
        seen += static_cast<char>(recch[0]);
        HAL_UART_Receive_IT(h, recch, 1);
    };
    rx_error = [&](UART_HandleTypeDef *) { errors++; };

    hal_double::uart_receive('x'); // nothing armed yet
    EXPECT_EQ(seen, "");
    ASSERT_EQ(HAL_UART_Receive_IT(&huart2, recch, 1), HAL_OK);
    EXPECT_EQ(seen, "x") << "taken as soon as the interrupt is enabled";

    __disable_irq();
    hal_double::uart_receive('y');
    hal_double::uart_receive('z'); // overrun: 'z' is lost
    EXPECT_EQ(seen, "x");
    __enable_irq();
    EXPECT_EQ(seen, "xy");
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(hal_double::uart_overruns(), 1u);
    EXPECT_EQ(huart2.ErrorCode, HAL_UART_ERROR_NONE);
    EXPECT_TRUE(hal_double::uart_rx_armed(huart2));

    // An overrun with no byte behind it ends the reception.
    hal_double::uart_overrun(huart2);
    EXPECT_EQ(errors, 2);
    EXPECT_FALSE(hal_double::uart_rx_armed(huart2));
    EXPECT_EQ(huart2.RxState, HAL_UART_STATE_READY);
}

// The receive interrupt while the main loop transmits: the echo is refused
// (transmission under way), and so is a re-arm while the lock is held.
TEST_F(DoubleUart, InterruptDuringATransmission) {
    HAL_StatusTypeDef echo = HAL_OK;
    HAL_StatusTypeDef rearm = HAL_OK;
    rx_done = [&](UART_HandleTypeDef *h) {
        echo = HAL_UART_Transmit(h, recch, 1, 10);
        rearm = HAL_UART_Receive_IT(h, recch, 1);
    };
    ASSERT_EQ(HAL_UART_Receive_IT(&huart2, recch, 1), HAL_OK);
    hal_double::on_transmit([](hal_double::TxPoint point, std::size_t) {
        if (point == hal_double::TxPoint::SetupLocked) {
            hal_double::uart_receive('k');
        }
    });
    EXPECT_EQ(HAL_UART_Transmit(&huart2, kText, 8, 100), HAL_OK);
    EXPECT_EQ(recch[0], 'k');
    EXPECT_EQ(echo, HAL_BUSY);
    EXPECT_EQ(rearm, HAL_BUSY);
    EXPECT_FALSE(hal_double::uart_rx_armed(huart2));
    EXPECT_EQ(hal_double::terminal(), "Tolvenor");
}

// Events on the clock fire while the transmitter shifts bytes out.
TEST_F(DoubleUart, ScheduledArrivalLandsMidTransmission) {
    std::vector<std::size_t> sent_at_callback;
    rx_done = [&](UART_HandleTypeDef *) { sent_at_callback.push_back(huart2.TxXferSize - huart2.TxXferCount); };
    ASSERT_EQ(HAL_UART_Receive_IT(&huart2, recch, 1), HAL_OK);
    hal_double::clock().schedule_in(300_us, [] { hal_double::uart_receive('q'); });
    EXPECT_EQ(HAL_UART_Transmit(&huart2, kText, 8, 100), HAL_OK);
    EXPECT_EQ(sent_at_callback, std::vector<std::size_t>{3});
}

} // namespace
