// A reporter that keeps every report, and interrupt lines that keep their
// levels, for tests of the processor's models.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tolvenor/mcu/peripheral.h"

namespace tolvenor::test_support {

struct RecordingReporter final : mcu::Reporter {
    struct Entry {
        mcu::ReportKind kind;
        std::string text;
    };
    std::vector<Entry> entries;
    void report(mcu::ReportKind kind, std::string text) override { entries.push_back({kind, std::move(text)}); }
    bool has(mcu::ReportKind kind, std::string_view fragment) const {
        return std::any_of(entries.begin(), entries.end(), [&](const Entry &e) {
            return e.kind == kind && e.text.find(fragment) != std::string::npos;
        });
    }
    // One line a report, for failure messages.
    std::string all() const {
        std::string s;
        for (const auto &e : entries) {
            s += std::string(mcu::to_string(e.kind)) + ": " + e.text + "\n";
        }
        return s;
    }
};

struct RecordingIrqs final : mcu::IrqLines {
    std::map<int, bool> level;
    void set_level(int irq, bool high) override { level[irq] = high; }
    bool high(int irq) const {
        auto it = level.find(irq);
        return it != level.end() && it->second;
    }
};

} // namespace tolvenor::test_support
