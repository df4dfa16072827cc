// The strict reports of a run, kept within bounds: a firmware that repeats
// one mistake a million times is counted a million times, not stored a
// million times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "tolvenor/mcu/bench.h"

namespace tolvenor::mcu {

class ReportLog final : public Reporter {
public:
    // Every report is kept until `kept_in_full` are held; after that only
    // the first report of each text not held yet, up to `distinct_after`
    // more. Every report is counted.
    static constexpr std::size_t kKeptInFull = 1000;
    static constexpr std::size_t kDistinctAfter = 1000;

    explicit ReportLog(const EventQueue &events) : events_(events) {}

    void report(ReportKind kind, std::string text) override { report_at(kind, std::move(text), events_.now()); }
    // A report of something that happened at `time` (not later than now).
    void report_at(ReportKind kind, std::string text, Nanos time);

    const std::vector<StrictReport> &kept() const { return kept_; }
    std::uint64_t total() const { return total_; }

private:
    const EventQueue &events_;
    std::vector<StrictReport> kept_;
    std::unordered_set<std::string> texts_; // of kept_, filled once it is full
    std::uint64_t total_ = 0;
};

} // namespace tolvenor::mcu
