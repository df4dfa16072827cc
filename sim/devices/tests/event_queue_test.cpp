/*
 * Tests drive an event queue by hand: callbacks append the queue's current time or bump a counter,
 * and the expectations compare that record after time has been advanced.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tolvenor/devices/event_queue.h"

namespace tolvenor::devices {
namespace {

TEST(EventQueue, RunsEventsInTimeOrderThenSchedulingOrderWithNowSet) {
    EventQueue q;
    std::vector<std::pair<std::string, Nanos>> ran;
    // The name is captured by value because the callback outlives this call; now() is read when
    // the event runs, not when it is scheduled.
    auto note = [&](std::string name) { return [&ran, &q, name] { ran.emplace_back(name, q.now()); }; };
    q.schedule_at(30, note("c"));
    q.schedule_at(10, note("a1"));
    q.schedule_at(10, note("a2"));
    // Relative to now() = 0 this is due at 20, so it runs before "c" although scheduled later.
    q.schedule_in(20, note("b"));
    q.schedule_at(50, note("late"));
    EXPECT_EQ(q.next_deadline(), 10u);

    q.advance_to(40);
    EXPECT_EQ(ran, (std::vector<std::pair<std::string, Nanos>>{{"a1", 10}, {"a2", 10}, {"b", 20}, {"c", 30}}));
    EXPECT_EQ(q.now(), 40u);
    EXPECT_EQ(q.next_deadline(), 50u);
}

TEST(EventQueue, EventsScheduledByEventsRunWhenDue) {
    EventQueue q;
    std::vector<Nanos> ran;
    q.schedule_at(10, [&] {
        // Zero delay from inside an event due at 10 still runs within the same advance, at 10; the
        // third lands at 110 and stays pending.
        q.schedule_in(0, [&] { ran.push_back(q.now()); });
        q.schedule_in(5, [&] { ran.push_back(q.now()); });
        q.schedule_in(100, [&] { ran.push_back(q.now()); });
    });
    q.advance_to(20);
    EXPECT_EQ(ran, (std::vector<Nanos>{10, 15}));

    // Asked for in the past, an event runs at once and time does not go back.
    q.schedule_at(3, [&] { ran.push_back(q.now()); });
    q.run_due();
    EXPECT_EQ(ran.back(), 20u);
    EXPECT_EQ(q.now(), 20u);
    q.advance_to(5);
    EXPECT_EQ(q.now(), 20u);
}

TEST(EventQueue, CancelRemovesOnlyPendingEvents) {
    EventQueue q;
    int runs = 0;
    const auto kept = q.schedule_at(10, [&] { ++runs; });
    // Adding 100 makes a wrongly run event visible in the total: 1 means only the kept one ran.
    const auto dropped = q.schedule_at(10, [&] { runs += 100; });
    EXPECT_TRUE(q.cancel(dropped));
    EXPECT_FALSE(q.cancel(dropped));
    // Ends exactly on the deadline, which counts as due.
    q.advance_by(10);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(q.cancel(kept)) << "already ran";
    EXPECT_FALSE(q.cancel(12345));
    EXPECT_FALSE(q.next_deadline().has_value());
}

} // namespace
} // namespace tolvenor::devices
