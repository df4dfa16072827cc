/*
 * Counts every report but stores a bounded number: the first kKeptInFull whole, then only texts
 * not yet stored, for at most kDistinctAfter further entries.
 */
#include "report_log.h"

namespace tolvenor::mcu {

void ReportLog::report(ReportKind kind, std::string text) {
    ++total_;
    if (kept_.size() < kKeptInFull) {
        kept_.push_back({kind, events_.now(), std::move(text)});
        return;
    }
    // Seeds the set from the entries kept in full, so their repeats are dropped too.
    if (texts_.empty())
        for (const auto &r : kept_) texts_.insert(r.text);
    if (kept_.size() >= kKeptInFull + kDistinctAfter || texts_.contains(text)) return;
    texts_.insert(text);
    kept_.push_back({kind, events_.now(), std::move(text)});
}

} // namespace tolvenor::mcu
