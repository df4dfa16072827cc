// Fixture base for tests of firmware code on the double: the board as its
// bring-up leaves it, with an empty bus log.
#pragma once

#include <gtest/gtest.h>

#include "board_bring_up.h"

class HostBench : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(board_bring_up());
        hal_double::bus().clear_log();
    }
};
