// Shared helpers of the system tests: a bench on the real image, the
// console's texts, and typing one key at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tolvenor/devices/eeprom_transfer.h"
#include "tolvenor/mcu/bench.h"
#include "tolvenor/testing/console.h"

namespace tolvenor::system_test {

using devices::Nanos;
using namespace devices; // _ms, _us

// The image under test: $TOLVENOR_FIRMWARE_ELF when set (another build of the
// firmware, say), else the one this tree builds.
std::string firmware_path();

// The bypass-mode image: $TOLVENOR_FIRMWARE_BYPASS_ELF when set, else the one
// `make firmware` builds alongside.
std::string bypass_firmware_path();

// When a bench made here goes away, every strict report it holds of a kind
// that fails (not honoured, not modelled) fails the test, unless the test
// said it expects it (expect_reports). Outside-conditions advisories never fail.
struct StrictReportCheck {
    void operator()(mcu::Bench *bench) const;
};
using BenchPtr = std::unique_ptr<mcu::Bench, StrictReportCheck>;

// A bench on the image the build produced; fails the test (not skips it)
// when the image is missing.
BenchPtr make_bench(mcu::BenchOptions options = {});
// Strict reports containing `text` are what this test sets out to provoke.
void expect_reports(const mcu::Bench &bench, std::string text);

// Boots to the menu: runs until the banner and menu have been sent.
void boot(mcu::Bench &bench);

// Types `keys` one at a time, each after the reply to the previous one has
// finished; returns everything sent meanwhile.
std::string type_keys(mcu::Bench &bench, std::string_view keys);

// A bench on the real image, booted to the menu before the test body runs:
// the tests that start from the menu share this one way of getting there.
class BootedBench : public ::testing::Test {
protected:
    explicit BootedBench(mcu::BenchOptions options = {}) : options_(std::move(options)) {}
    void SetUp() override {
        bench_ = make_bench(options_);
        ASSERT_TRUE(bench_);
        ASSERT_NO_FATAL_FAILURE(boot(*bench_));
    }
    mcu::Bench &bench() { return *bench_; }

private:
    mcu::BenchOptions options_;
    BenchPtr bench_;
};

// The bench's bus log read as EEPROM transfers.
inline std::vector<devices::EepromTransfer> chip_transfers(const mcu::Bench &bench) {
    return devices::eeprom_transfers(bench.bus().log());
}

// Reports of a kind, one per line, for failure messages.
std::string reports_text(const mcu::Bench &bench);
bool any_not_honoured(const mcu::Bench &bench);
// The shortest I2C line times measured so far: "t_LOW 5000, t_HIGH 5000, ..." (ns).
std::string i2c_minimums(const mcu::Bench &bench);

// The console's texts, shared with the other tiers.
namespace console = testing::console;
using console::kNoBank;
using console::menu;
inline const std::string kBlank{console::kBlankLines};
static_assert(kNoBank == devices::kChipSockets, "with no bank chosen the firmware holds the socket count");

} // namespace tolvenor::system_test
