/*
 * Creates benches on a firmware image, drives them through boot and key presses, and turns their
 * reports and timings into text for failure messages. Each bench comes with a deleter that
 * inspects its strict reports as it is destroyed, so a test fails on an unforeseen report without
 * checking for it. Texts announced through expect_reports are kept in one static map keyed by the
 * bench's address, and have to be registered while that bench is alive.
 */
#include "bench_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

namespace tolvenor::system_test {

namespace {
std::string image_from(const char *variable, const char *built) {
    const char *env = std::getenv(variable);
    return env != nullptr && *env != '\0' ? env : built;
}
} // namespace

std::string firmware_path() { return image_from("TOLVENOR_FIRMWARE_ELF", TOLVENOR_FIRMWARE_ELF); }

std::string bypass_firmware_path() { return image_from("TOLVENOR_FIRMWARE_BYPASS_ELF", TOLVENOR_FIRMWARE_BYPASS_ELF); }

namespace {
// The texts each live bench's test expects in its strict reports.
std::map<const mcu::Bench *, std::vector<std::string>> &expected_reports() {
    static std::map<const mcu::Bench *, std::vector<std::string>> expected;
    return expected;
}
} // namespace

void expect_reports(const mcu::Bench &bench, std::string text) {
    expected_reports()[&bench].push_back(std::move(text));
}

void StrictReportCheck::operator()(mcu::Bench *bench) const {
    // Takes ownership first, so the bench is freed on every way out, yet outlives the loop that
    // reads its reports.
    const std::unique_ptr<mcu::Bench> owned(bench);
    const std::vector<std::string> expected = std::move(expected_reports()[bench]);
    // A later bench may be allocated at the same address and would otherwise inherit these
    // expectations.
    expected_reports().erase(bench);
    for (const auto &r : bench->reports()) {
        if (r.kind == mcu::ReportKind::OutsideConditions) {
            continue;
        }
        // A substring match is enough, and an expected text that never turns up is not a failure
        // here.
        const bool foreseen =
            std::ranges::any_of(expected, [&r](const std::string &t) { return r.text.find(t) != std::string::npos; });
        if (!foreseen) {
            ADD_FAILURE() << "unexpected strict report: " << mcu::to_string(r.kind) << " @" << r.time
                          << " ns: " << r.text;
            break; // one says it; reports_text() in the test's own checks says more
        }
    }
}

BenchPtr make_bench(mcu::BenchOptions options) {
    if (options.image.empty()) {
        options.image = firmware_path();
    }
    if (!std::filesystem::exists(options.image)) {
        ADD_FAILURE() << "firmware image not found at " << options.image << " (build it: make firmware)";
        // Callers must check for null before using the bench.
        return nullptr;
    }
    // The release hands the bench from the default deleter to StrictReportCheck; the two pointer
    // types do not convert.
    return BenchPtr(std::make_unique<mcu::Bench>(options).release());
}

void boot(mcu::Bench &bench) {
    // Gets past the silent second before the banner, which would otherwise already count as quiet.
    bench.run_until(1'100_ms);
    ASSERT_TRUE(bench.run_until_quiet(20_ms, 200_ms)) << "the console kept talking after the menu";
}

std::string type_keys(mcu::Bench &bench, std::string_view keys) {
    // Used below as an offset into serial_text(), so that earlier output is left out.
    const std::size_t before = bench.serial_output().size();
    for (char k : keys) {
        bench.type(std::string_view(&k, 1));
        // The result is not checked: a console that stays silent yields an empty string, which the
        // pin tests look for.
        bench.run_until_quiet(30_ms, 10'000_ms);
    }
    return bench.serial_text().substr(before);
}

std::string reports_text(const mcu::Bench &bench) {
    // The first few in full, then how many more: a flood says the same thing.
    constexpr std::size_t kShown = 8;
    std::string s;
    const auto &all = bench.reports();
    for (std::size_t i = 0; i < all.size() && i < kShown; ++i) {
        s += std::string(mcu::to_string(all[i].kind)) + " @" + std::to_string(all[i].time) + " ns: " + all[i].text +
             "\n";
    }
    // With 11 reports, 8 are listed and the last line says 3 more.
    if (all.size() > kShown) {
        s += "... and " + std::to_string(all.size() - kShown) + " more\n";
    }
    return s;
}

bool any_not_honoured(const mcu::Bench &bench) {
    for (const auto &r : bench.reports()) {
        if (r.kind == mcu::ReportKind::NotHonoured) {
            return true;
        }
    }
    return false;
}

std::string i2c_minimums(const mcu::Bench &bench) {
    std::string s;
    for (std::size_t r = 0; r < devices::kI2cTimingRules; ++r) {
        const auto rule = static_cast<devices::I2cTimingRule>(r);
        const auto v = bench.i2c_timing().shortest(rule);
        // A rule with no measurement yet shows "-" in place of nanoseconds.
        s += (s.empty() ? "" : ", ") + std::string(devices::I2cLineTiming::name(rule)) + ' ' +
             (v ? std::to_string(*v) : std::string("-"));
    }
    return s;
}

} // namespace tolvenor::system_test
