/*
 * The text set stays empty until report 1001 arrives and fills it from the first 1000, so shorter
 * runs hash nothing.
 */
#include "board/report_log.h"

namespace tolvenor::mcu {

void ReportLog::report_at(ReportKind kind, std::string text, Nanos time) {
    ++total_;
    if (kept_.size() < kKeptInFull) {
        kept_.push_back({kind, time, std::move(text)});
        return;
    }
    if (texts_.empty()) {
        for (const auto &r : kept_) {
            texts_.insert(r.text);
        }
    }
    if (kept_.size() >= kKeptInFull + kDistinctAfter || texts_.contains(text)) {
        return;
    }
    // Copied into the set before the next line moves it away.
    texts_.insert(text);
    kept_.push_back({kind, time, std::move(text)});
}

} // namespace tolvenor::mcu
