// Strict reports stay within bounds however often the firmware repeats a
// mistake, and a new mistake after a flood is still kept.
#include <gtest/gtest.h>

#include "board/report_log.h"

namespace tolvenor::mcu {
namespace {

// "first" and the run of "again" use up the kKeptInFull places; past them a text is stored once,
// so the second "later" only raises the total: 1 + 100,000 + 2 = 100,003.
TEST(ReportLog, AFloodIsCountedAndANewTextAfterItIsStillKept) {
    EventQueue events;
    ReportLog log(events);
    log.report(ReportKind::NotModelled, "first");
    for (int i = 0; i < 100'000; ++i) {
        log.report(ReportKind::NotHonoured, "again");
    }
    // Moving the clock to 7 before the late report shows that a kept entry carries the time of its
    // reporting.
    events.advance_to(7);
    log.report(ReportKind::NotHonoured, "later");
    log.report(ReportKind::NotHonoured, "later");

    EXPECT_EQ(log.total(), 100'003u);
    ASSERT_EQ(log.kept().size(), ReportLog::kKeptInFull + 1);
    EXPECT_EQ(log.kept().front().text, "first");
    EXPECT_EQ(log.kept()[ReportLog::kKeptInFull - 1].text, "again") << "kept in full up to the limit";
    EXPECT_EQ(log.kept().back().text, "later");
    EXPECT_EQ(log.kept().back().time, 7u);
}

// All n texts differ, so the last 500 find both allowances used up: they count in total() but are
// not stored.
TEST(ReportLog, DistinctTextsPastTheLimitAreBounded) {
    EventQueue events;
    ReportLog log(events);
    const std::size_t n = ReportLog::kKeptInFull + ReportLog::kDistinctAfter + 500;
    for (std::size_t i = 0; i < n; ++i) {
        log.report(ReportKind::NotHonoured, "text " + std::to_string(i));
    }
    EXPECT_EQ(log.total(), n);
    EXPECT_EQ(log.kept().size(), ReportLog::kKeptInFull + ReportLog::kDistinctAfter);
}

} // namespace
} // namespace tolvenor::mcu
