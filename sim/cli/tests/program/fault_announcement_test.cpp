// Every kind of fault announces itself: the line on stderr when it strikes,
// the warning at exit when it never did, and both in the report. One row per
// kind, each run with a fault of that kind that strikes and one that cannot;
// a kind without a row fails, so an announcement cannot go quietly.
#include <algorithm>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "program.h"
#include "tolvenor/mcu/fault.h"

namespace tolvenor::cli::testing {
namespace {

struct Announced {
    const char *kind;
    const char *strikes; // a fault of the kind that strikes in the run
    const char *what;    // what it says it did (a regular expression)
    const char *misses;  // one that cannot strike in the run
    const char *why;     // why it says it never struck (a regular expression)
};

// Chips in sockets 0 and 2; bank 2 selected and 'A' written at address 100:
// eight keys, a page write to chip 2 and its acknowledge polling.
constexpr const char *kInput = "123100\rA";
const std::string kTime = "[0-9]+\\.[0-9]{6} s";

const Announced kAnnounced[] = {
    {"nack-data", "nack-data:chip=2,after=0", "chip 2 will refuse the next data byte written to it",
     "nack-data:chip=3,at=1ms", "socket 3 was empty at 0\\.001000 s"},
    {"never-ready", "never-ready:chip=2,after=1", "chip 2's write cycles no longer end", "never-ready:chip=0,after=100",
     "only [0-9]+ transfer\\(s\\) reached the chip in socket 0"},
    {"remove", "remove:chip=2,after=1", "chip 2 pulled out of its socket", "remove:chip=0,at=100s",
     "the run ended first, at [0-9]+\\.[0-9]{6} s"},
    {"insert", "insert:chip=4,at=1ms", "a chip put into socket 4", "insert:chip=0,at=1ms",
     "socket 0 already held a chip at 0\\.001000 s"},
    {"sda-low", "sda-low:chip=2,after=1,bits=3", "chip 2 holds SDA low until 3 SCL clock\\(s\\) free it",
     "sda-low:chip=6,after=1", "socket 6 held no chip"},
    {"scl-low", "scl-low:chip=2,after=1", "chip 2 holds SCL low for good", "scl-low:chip=0,after=100",
     "only [0-9]+ transfer\\(s\\) reached the chip in socket 0"},
    {"power-cut", "power-cut:chip=2,after=0", "power cut halfway through chip 2's write cycle: the board restarts",
     "power-cut:chip=0,at=1ms", "due at 0\\.001000 s, but chip 0 started no write cycle after that"},
    {"framing", "framing:after=0", "framing error on typed byte 1", "framing:after=50",
     "only 8 byte\\(s\\) were typed"},
    {"noise", "noise:after=1", "noise flag on typed byte 2", "noise:at=100s",
     "the run ended first, at [0-9]+\\.[0-9]{6} s"},
    {"break", "break:after=2", "the terminal sent a break", "break:after=50", "only 8 byte\\(s\\) were typed"},
    {"overrun", "overrun:after=0,count=2", "typed byte 1 arrives 2 times back to back", "overrun:at=100s",
     "the run ended first, at [0-9]+\\.[0-9]{6} s"},
};

void PrintTo(const Announced &a, std::ostream *os) { *os << a.kind; }

// How many lines of `text` match `line` whole.
int lines_matching(const std::string &text, const std::string &line) {
    const std::regex re(line);
    int n = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        n += std::regex_match(text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(end), re);
        at = end + 1;
    }
    return n;
}

// The fault text as a regular expression.
std::string literal(const std::string &text) { return std::regex_replace(text, std::regex("[.()]"), "\\$&"); }

class FaultAnnouncement : public ::testing::TestWithParam<Announced> {};

TEST_P(FaultAnnouncement, StruckAndNeverStruckOnStderrAndInTheReport) {
    TOLVENOR_REQUIRE_IMAGE();
    const Announced &a = GetParam();
    TempDir dir;
    // The restarted firmware of a power cut is silent for a second.
    const Result r = run(sim({"--eeprom-dir", "none", "--chips", "0,2", "--quiet", "1500", "--report", dir / "run.json",
                              "--fault", a.strikes, "--fault", a.misses}),
                         kInput);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string struck = "tolvenor-sim: fault " + literal(a.strikes) + " struck at " + kTime + ": " + a.what;
    const std::string missed = "tolvenor-sim: fault " + literal(a.misses) + " never struck: " + a.why;
    EXPECT_EQ(lines_matching(r.err, struck), 1) << r.err;
    EXPECT_EQ(lines_matching(r.err, missed), 1) << r.err;

    const auto faults = nlohmann::json::parse(read_file(dir.path() / "run.json"))["faults"];
    ASSERT_EQ(faults.size(), 2u) << faults;
    EXPECT_EQ(faults[0]["fault"], a.strikes);
    EXPECT_EQ(faults[0]["struck"], true);
    EXPECT_TRUE(faults[0].contains("at_ns")) << faults[0];
    EXPECT_TRUE(std::regex_match(faults[0].value("what", ""), std::regex(a.what))) << faults[0];
    EXPECT_EQ(faults[1]["fault"], a.misses);
    EXPECT_EQ(faults[1]["struck"], false);
    EXPECT_FALSE(faults[1].contains("at_ns")) << faults[1];
    EXPECT_TRUE(std::regex_match(faults[1].value("why", ""), std::regex(a.why))) << faults[1];
}

INSTANTIATE_TEST_SUITE_P(EveryKind, FaultAnnouncement, ::testing::ValuesIn(kAnnounced), [](const auto &info) {
    std::string name = info.param.kind;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

TEST(FaultAnnouncement, EveryKindHasItsRow) {
    for (const auto &kind : mcu::fault_kinds()) {
        const bool listed = std::any_of(std::begin(kAnnounced), std::end(kAnnounced),
                                        [&](const Announced &a) { return a.kind == kind.name; });
        EXPECT_TRUE(listed) << "fault kind " << kind.name << " has no row in kAnnounced";
    }
}

} // namespace
} // namespace tolvenor::cli::testing
