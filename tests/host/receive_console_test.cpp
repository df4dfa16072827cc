// The receive path feeding the real menu state machine: what reaches the
// terminal and which key the dialogue acts on when characters arrive while
// the console is sending.
#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "console_power_up.h"

namespace {

using hal_double::TxPoint;

class ReceiveIntoConsole : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(console_power_up()); }

    void TearDown() override { hal_double::on_transmit(nullptr); }

    // `c` arrives once, after `after_bytes` bytes of the next transmission.
    static void receive_during_next_send(char c, std::size_t after_bytes) {
        auto fired = std::make_shared<bool>(false);
        hal_double::on_transmit([=](TxPoint point, std::size_t sent) {
            if (!*fired && point == TxPoint::AfterByte && sent == after_bytes) {
                *fired = true;
                hal_double::uart_receive(static_cast<std::uint8_t>(c));
            }
        });
    }

    static void pass() { passo_laco_principal(); }
};

TEST_F(ReceiveIntoConsole, KeyPressedWhileTheMenuIsSentIsNotEchoedAndActsOnceItIsSent) {
    receive_during_next_send('1', 20);
    show_menu();
    ASSERT_EQ(hal_double::sends().size(), 1u) << "no echo inside or after the menu";

    hal_double::clear_transmissions();
    pass();
    const std::string reply = hal_double::terminal();
    EXPECT_NE(reply.find("Selecione o banco"), std::string::npos) << reply;

    hal_double::clear_transmissions();
    pass();
    EXPECT_TRUE(hal_double::transmit_calls().empty()) << "the key acts once";
}

TEST_F(ReceiveIntoConsole, OfTwoBankKeysTypedBeforeTheLoopRunsTheLaterSelectsTheBank) {
    hal_double::uart_receive('1');
    pass();
    hal_double::clear_transmissions();

    hal_double::uart_receive('3');
    hal_double::uart_receive('5');
    EXPECT_EQ(hal_double::terminal(), "35") << "both echoed";
    pass();
    pass();
    EXPECT_EQ(banco, 5u);
    EXPECT_TRUE(hal_double::uart_rx_armed(huart2));
}

} // namespace
