// A bare chip for model tests: virtual time, a recording reporter, recorded
// interrupt lines and the RCC as the clock tree.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tolvenor/mcu/peripheral.h"
#include "tolvenor/mcu/rcc.h"

namespace tolvenor::mcu::testing {

struct RecordingReporter final : Reporter {
    struct Entry {
        ReportKind kind;
        std::string text;
    };
    std::vector<Entry> entries;
    void report(ReportKind kind, std::string text) override { entries.push_back({kind, std::move(text)}); }
    bool has(ReportKind kind, std::string_view fragment) const {
        return std::any_of(entries.begin(), entries.end(), [&](const Entry &e) {
            return e.kind == kind && e.text.find(fragment) != std::string::npos;
        });
    }
    std::string all() const {
        std::string s;
        for (const auto &e : entries) s += (e.kind == ReportKind::NotHonoured ? "NotHonoured: " : "NotModelled: ") + e.text + "\n";
        return s;
    }
};

struct RecordingIrqs final : IrqLines {
    std::map<int, bool> level;
    void set_level(int irq, bool high) override { level[irq] = high; }
    bool high(int irq) const {
        auto it = level.find(irq);
        return it != level.end() && it->second;
    }
};

class SocTest : public ::testing::Test {
protected:
    EventQueue events;
    RecordingReporter reporter;
    RecordingIrqs irqs;
    Rcc rcc{events, reporter};
    Soc soc{events, reporter, rcc, irqs};

    // Sets bits in an RCC enable register the way the clock-enable code does.
    void enable(std::uint32_t enr_offset, std::uint32_t bits) { rcc.write(enr_offset, rcc.peek(enr_offset) | bits, 4); }
};

} // namespace tolvenor::mcu::testing
