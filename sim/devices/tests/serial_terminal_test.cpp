#include <gtest/gtest.h>

#include "tolvenor/devices/serial_terminal.h"

namespace tolvenor::devices {
namespace {

constexpr Nanos kFrame = 86'806; // ten bits at 115200 baud

TEST(SerialTerminal, KeysGoOutInOrderWithoutOverlappingFrames) {
    SerialTerminal t;
    t.type_at(1_ms, "ab");
    t.type_at(0, "c"); // queued later: waits for "ab" even though its instant has passed
    std::vector<std::pair<char, Nanos>> sent;
    while (t.has_pending()) {
        const SerialFrame f = t.send_next(0, kFrame);
        sent.emplace_back(static_cast<char>(f.byte), f.start);
    }
    EXPECT_EQ(sent, (std::vector<std::pair<char, Nanos>>{{'a', 1_ms}, {'b', 1_ms + kFrame}, {'c', 1_ms + 2 * kFrame}}));
    EXPECT_EQ(t.input().size(), 3u);

    // A busy line delays the key; an idle one lets it start when typed.
    t.type_at(10_ms, "x");
    EXPECT_EQ(t.next_start(12_ms), 12_ms);
    EXPECT_EQ(t.next_start(0), 10_ms);
    EXPECT_EQ(t.send_next(0, kFrame).end, 10_ms + kFrame);
    EXPECT_FALSE(t.next_start(0).has_value());
}

TEST(SerialTerminal, KeepsWhatTheBoardSent) {
    SerialTerminal t;
    t.received({'O', 0, kFrame});
    t.received({0xC3, kFrame, 2 * kFrame});
    t.received({0xA1, 2 * kFrame, 3 * kFrame});
    EXPECT_EQ(t.output_text(), "O\xC3\xA1");
    EXPECT_EQ(t.output().back().end, 3 * kFrame);
}

} // namespace
} // namespace tolvenor::devices
