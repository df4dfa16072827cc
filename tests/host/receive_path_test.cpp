// The console's receive path on the driver double: the USART2 callbacks, the
// one-character mailbox and one pass of the main loop. trata_usart is
// replaced by a recorder so each test sees exactly which characters the loop
// handed on, and can send a reply while doing so.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_bench.h"
#include "main.h"
#include "my_defines.h"

namespace {

std::string handled;                              // characters trata_usart got, in order
std::function<void(std::uint8_t)> while_handling; // runs inside trata_usart

} // namespace

// Stands in for the menu state machine.
void trata_usart(uint8_t carac) {
    handled.push_back(static_cast<char>(carac));
    if (while_handling) {
        while_handling(carac);
    }
}

namespace {

using hal_double::TxPoint;

// A reply as the console sends it: blocking, 100 ms budget.
void send_reply(const std::string &text) {
    HAL_UART_Transmit(&huart2, reinterpret_cast<const uint8_t *>(text.data()), static_cast<uint16_t>(text.size()), 100);
}

// The board after bring-up: huart2 ready, the first reception armed into
// recch, an empty mailbox.
class ReceivePath : public HostBench {
protected:
    void SetUp() override {
        HostBench::SetUp();
        handled.clear();
        while_handling = nullptr;
        trata_dtmenu = FALSE;
        std::fill(std::begin(recch), std::end(recch), 0);
        ASSERT_EQ(HAL_UART_Receive_IT(&huart2, recch, 1), HAL_OK);
    }

    void TearDown() override {
        hal_double::on_transmit(nullptr);
        while_handling = nullptr;
    }

    static void type(const std::string &chars) {
        for (char c : chars) {
            hal_double::uart_receive(static_cast<std::uint8_t>(c));
        }
    }

    static void loop_passes(int n) {
        for (int i = 0; i < n; ++i) {
            passo_laco_principal();
        }
    }

    // Raises `c` on the receive line once, at the given point of the next
    // transmission that reaches it.
    static void receive_during_next_send(char c, TxPoint at, std::size_t after_bytes = 0) {
        auto fired = std::make_shared<bool>(false);
        hal_double::on_transmit([=](TxPoint point, std::size_t sent) {
            if (!*fired && point == at && sent == after_bytes) {
                *fired = true;
                hal_double::uart_receive(static_cast<std::uint8_t>(c));
            }
        });
    }
};

TEST_F(ReceivePath, EachCharacterIsEchoedAloneAndHandedOnOnce) {
    type("7");
    EXPECT_EQ(hal_double::sends(), std::vector<std::string>{"7"});
    EXPECT_EQ(hal_double::transmit_calls().back().timeout, 10u);
    EXPECT_TRUE(hal_double::uart_rx_armed(huart2));

    loop_passes(3);
    EXPECT_EQ(handled, "7");
    EXPECT_EQ(trata_dtmenu, FALSE);
}

TEST_F(ReceivePath, ControlAndEightBitCharactersAreEchoedAsReceived) {
    for (const std::uint8_t c : {std::uint8_t{'\r'}, std::uint8_t{'\n'}, std::uint8_t{'\b'}, std::uint8_t{0x00},
                                 std::uint8_t{0x1B}, std::uint8_t{0xFF}}) {
        hal_double::clear_transmissions();
        handled.clear();
        hal_double::uart_receive(c);
        loop_passes(1);
        EXPECT_EQ(hal_double::sends(), std::vector<std::string>{std::string(1, static_cast<char>(c))})
            << "character " << int{c};
        EXPECT_EQ(handled, std::string(1, static_cast<char>(c))) << "character " << int{c};
    }
}

TEST_F(ReceivePath, MailboxKeepsOnlyTheLatestCharacter) {
    type("123");
    EXPECT_EQ(hal_double::terminal(), "123") << "each is echoed as it comes";
    loop_passes(2);
    EXPECT_EQ(handled, "3");
}

TEST_F(ReceivePath, CharactersTypedWhileTheLoopIsBusyAreEchoedAndOnlyTheLastHandedOn) {
    // A long operation (a whole-bank erase) during which no reply is sent.
    while_handling = [](std::uint8_t c) {
        if (c == '2') {
            type("xyz");
        }
    };
    type("2");
    loop_passes(3);
    EXPECT_EQ(handled, "2z");
    EXPECT_EQ(hal_double::terminal(), "2xyz");
}

TEST_F(ReceivePath, EchoIsRefusedDuringAReplyButTheCharacterIsStillHandled) {
    // Arrives after the reply's first byte: the transmitter is busy, the
    // handle's lock is already free.
    receive_during_next_send('q', TxPoint::AfterByte, 1);
    send_reply("menu");

    EXPECT_EQ(hal_double::terminal(), "menu");
    ASSERT_GE(hal_double::transmit_calls().size(), 2u);
    EXPECT_EQ(hal_double::transmit_calls()[1].status, HAL_BUSY) << "the echo";
    EXPECT_TRUE(hal_double::uart_rx_armed(huart2));

    loop_passes(1);
    EXPECT_EQ(handled, "q");
}

TEST_F(ReceivePath, EchoBetweenTwoSendsOfOneReplyShowsBetweenThem) {
    while_handling = [](std::uint8_t c) {
        if (c == 'd') {
            send_reply("00 ");
            type("k");
            send_reply("01 ");
        }
    };
    type("d");
    loop_passes(2);
    EXPECT_EQ(hal_double::terminal(), "d00 k01 ");
    EXPECT_EQ(handled, "dk");
}

// Every way reception can end up disarmed; the console must hear the next
// character typed afterwards.
TEST_F(ReceivePath, ReArmRefusedWhileAReplyHoldsTheLockIsRestoredByTheLoop) {
    receive_during_next_send('a', TxPoint::SetupLocked);
    send_reply("menu");
    EXPECT_FALSE(hal_double::uart_rx_armed(huart2)) << "the callback's re-arm met the lock";

    loop_passes(1);
    EXPECT_EQ(handled, "a");
    EXPECT_TRUE(hal_double::uart_rx_armed(huart2));

    type("b");
    loop_passes(1);
    EXPECT_EQ(handled, "ab");
    EXPECT_EQ(hal_double::terminal(), "menub");
}

TEST_F(ReceivePath, OverrunThatEndsTheReceptionIsReArmedAtOnce) {
    hal_double::uart_overrun(huart2);
    EXPECT_TRUE(hal_double::uart_rx_armed(huart2)) << "re-armed by the error callback, before any loop pass";

    type("c");
    loop_passes(1);
    EXPECT_EQ(handled, "c");
}

TEST_F(ReceivePath, ErrorFlaggedWithAByteTakesTheByteAndKeepsReceiving) {
    hal_double::uart_receive('f', HAL_UART_ERROR_FE);
    EXPECT_TRUE(hal_double::uart_rx_armed(huart2));
    EXPECT_EQ(huart2.ErrorCode, HAL_UART_ERROR_NONE);
    loop_passes(1);
    EXPECT_EQ(handled, "f");
    EXPECT_EQ(hal_double::terminal(), "f");
}

TEST_F(ReceivePath, TransmitTimeoutThatAbandonsTheReceptionIsReArmedByTheLoop) {
    while_handling = [](std::uint8_t c) {
        if (c == 't') {
            hal_double::uart_tx_stalled(true);
            send_reply("reply");
            hal_double::uart_tx_stalled(false);
        }
    };
    type("t");
    loop_passes(1);
    ASSERT_EQ(hal_double::transmit_calls().back().status, HAL_TIMEOUT);
    EXPECT_FALSE(hal_double::uart_rx_armed(huart2));

    loop_passes(1);
    type("u");
    loop_passes(1);
    EXPECT_EQ(handled, "tu");
}

TEST_F(ReceivePath, CharacterArrivingWhileTheMailboxIsTakenIsHandledOnceAfterIt) {
    type("a");
    // Hold the next character back as if it completed inside the loop's
    // masked section: it is delivered when the loop unmasks the line.
    HAL_NVIC_DisableIRQ(USART2_IRQn);
    type("b");
    loop_passes(4);

    EXPECT_EQ(handled, "ab");
    EXPECT_EQ(hal_double::irq_enabled(USART2_IRQn), std::optional<bool>(true));
    EXPECT_EQ(hal_double::terminal(), "ab");
}

TEST_F(ReceivePath, CallbacksForAnotherUartChangeNothing) {
    UART_HandleTypeDef other = {};
    other.Instance = reinterpret_cast<USART_TypeDef *>(static_cast<std::uintptr_t>(0x40011000)); // USART1
    other.RxState = HAL_UART_STATE_READY;
    other.gState = HAL_UART_STATE_READY;
    recch[0] = 'z';

    for (auto callback : {&HAL_UART_RxCpltCallback, &HAL_UART_ErrorCallback}) {
        callback(&other);
        EXPECT_TRUE(hal_double::transmit_calls().empty());
        EXPECT_EQ(trata_dtmenu, FALSE);
        EXPECT_EQ(other.RxState, HAL_UART_STATE_READY) << "nothing armed on the other handle";
    }
    loop_passes(1);
    EXPECT_EQ(handled, "");
}

} // namespace
