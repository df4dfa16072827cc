#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tolvenor/devices/signal.h"

namespace tolvenor::devices {
namespace {

TEST(Signal, CallsSubscribersInOrderUntilTheirSubscriptionEnds) {
    Signal<int> signal;
    std::vector<std::string> heard;
    Subscription a = signal.subscribe([&](int v) { heard.push_back("a" + std::to_string(v)); });
    std::optional<Subscription> b = signal.subscribe([&](int v) { heard.push_back("b" + std::to_string(v)); });
    Subscription c = signal.subscribe([&](int v) { heard.push_back("c" + std::to_string(v)); });
    signal(1);
    b.reset();
    signal(2);
    Subscription moved = std::move(a); // the subscription goes with the move, once
    signal(3);
    moved.reset();
    c.reset();
    signal(4);
    EXPECT_EQ(heard, (std::vector<std::string>{"a1", "b1", "c1", "a2", "c2", "a3", "c3"}));
    EXPECT_TRUE(signal.empty());
}

TEST(Signal, PassesReferencesThrough) {
    Signal<std::string &> signal;
    Subscription s = signal.subscribe([](std::string &text) { text += "!"; });
    std::string text = "hi";
    signal(text);
    EXPECT_EQ(text, "hi!");
}

TEST(Signal, SubscriptionOutlivingItsSignalDoesNothing) {
    Subscription kept;
    {
        auto signal = std::make_unique<Signal<>>();
        kept = signal->subscribe([] {});
        EXPECT_TRUE(kept.active());
    }
    EXPECT_FALSE(kept.active());
    kept.reset(); // and its destructor after: no access to the signal that is gone
}

// A model reset by assigning a fresh one (the host double's bus) drops its
// listeners; one moved keeps them.
TEST(Signal, AssignedSignalDropsItsSubscribersAndMovedOneKeepsThem) {
    int heard = 0;
    Signal<> first;
    Subscription s = first.subscribe([&] { ++heard; });
    Signal<> moved = std::move(first);
    moved();
    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(s.active());
    moved = Signal<>{};
    moved();
    EXPECT_EQ(heard, 1);
    EXPECT_FALSE(s.active());
}

// A subscriber may end subscriptions, its own included, and add new ones
// while the signal calls it; the callback being run is not destroyed under
// it, one ended is not called again, one added hears the next emission.
TEST(Signal, SubscribersChangeTheListWhileCalled) {
    Signal<> signal;
    std::vector<std::string> heard;
    std::optional<Subscription> first, second, late;
    first = signal.subscribe([&, guard = std::make_shared<int>(7)] {
        first.reset();
        heard.push_back("first " + std::to_string(*guard)); // its captures still live
        second.reset();
        late = signal.subscribe([&] { heard.push_back("late"); });
    });
    second = signal.subscribe([&] { heard.push_back("second"); });
    signal();
    EXPECT_EQ(heard, (std::vector<std::string>{"first 7"}));
    signal();
    EXPECT_EQ(heard, (std::vector<std::string>{"first 7", "late"}));
    late.reset();
    EXPECT_TRUE(signal.empty());
}

TEST(Signal, NestedEmissionAndAThrowingSubscriberLeaveTheListWhole) {
    Signal<int> signal;
    std::vector<int> heard;
    Subscription echo = signal.subscribe([&](int v) {
        heard.push_back(v);
        if (v == 1) {
            signal(2);
        }
        if (v == 3) {
            throw std::runtime_error("refused");
        }
    });
    std::optional<Subscription> added;
    Subscription adder = signal.subscribe([&](int v) {
        if (v == 2 && !added) {
            added = signal.subscribe([&](int w) { heard.push_back(100 + w); });
        }
    });
    signal(1);
    EXPECT_EQ(heard, (std::vector<int>{1, 2}));
    EXPECT_THROW(signal(3), std::runtime_error);
    heard.clear();
    echo.reset();
    signal(4);
    EXPECT_EQ(heard, (std::vector<int>{104}));
}

} // namespace
} // namespace tolvenor::devices
