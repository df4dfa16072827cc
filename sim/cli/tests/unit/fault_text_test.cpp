// The text form of a fault: good texts give the fault they name, bad ones
// one line that says what is wrong.
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "options.h"
#include "tolvenor/mcu/fault.h"

namespace {

using tolvenor::mcu::Fault;
using tolvenor::mcu::FaultKind;
using tolvenor::mcu::parse_fault;

// One accepted text and the fields it must give. `at` is in nanoseconds; `at` and `after` are
// optional so that zero differs from "not given". A chip of -1 stands for a fault that names no
// chip. The 9 bits and 4 counts are what parse_fault() fills in when the text leaves them out, so
// rows state them only when they differ.
struct Good {
    const char *text;
    FaultKind kind;
    int chip;
    std::optional<std::uint64_t> at;
    std::optional<std::uint64_t> after;
    std::optional<std::uint64_t> seed = std::nullopt;
    int bits = 9;
    int count = 4;
};

// Empty, because the test needs only the row that GetParam() hands it.
class GoodText : public ::testing::TestWithParam<Good> {};

TEST_P(GoodText, GivesTheFaultItNames) {
    const Good &g = GetParam();
    // Read, and read again after being written back (as the fault lines and
    // the report show it): the same fault both times.
    const Fault read = parse_fault(g.text);
    // fault_text() need not return the same characters, since keys may come in another order or a
    // time in another unit; only the parsed fields are compared.
    for (const Fault &f : {read, parse_fault(tolvenor::mcu::fault_text(read))}) {
        EXPECT_EQ(f.kind, g.kind);
        EXPECT_EQ(f.chip, g.chip);
        EXPECT_EQ(f.at, g.at);
        EXPECT_EQ(f.after, g.after);
        EXPECT_EQ(f.seed, g.seed);
        EXPECT_EQ(f.bits, g.bits);
        EXPECT_EQ(f.count, g.count);
    }
}

// The times cover each unit: 250us is 250'000 ns, 1500ms is 1'500'000'000 and 2s is 2'000'000'000.
// "at=0ns" must give a present zero, and "after=1,chip=1" shows that the keys may come in either
// order. The overrun row spells out 9 bits only to reach its count of 8.
INSTANTIATE_TEST_SUITE_P(
    Texts, GoodText,
    ::testing::Values(Good{"nack-data:chip=2,after=0", FaultKind::NackData, 2, {}, 0},
                      Good{"never-ready:chip=7,after=12", FaultKind::NeverReady, 7, {}, 12},
                      Good{"remove:chip=0,at=1500ms", FaultKind::Remove, 0, 1'500'000'000, {}},
                      Good{"insert:chip=5,at=2s", FaultKind::Insert, 5, 2'000'000'000, {}},
                      Good{"sda-low:chip=1,after=3,bits=4", FaultKind::SdaLow, 1, {}, 3, {}, 4},
                      Good{"scl-low:after=1,chip=1", FaultKind::SclLow, 1, {}, 1},
                      Good{"power-cut:chip=3,at=250us,seed=7", FaultKind::PowerCut, 3, 250'000, {}, 7},
                      Good{"framing:after=2", FaultKind::Framing, -1, {}, 2},
                      Good{"noise:at=0ns", FaultKind::Noise, -1, 0, {}},
                      Good{"break:at=1200ms", FaultKind::Break, -1, 1'200'000'000, {}},
                      Good{"overrun:after=0,count=8", FaultKind::Overrun, -1, {}, 0, {}, 9, 8}));

// One refused text and a fragment of the reason it must give; the full wording is left free.
struct Bad {
    const char *text;
    const char *says; // part of the one-line reason
};

class BadText : public ::testing::TestWithParam<Bad> {};

TEST_P(BadText, IsRefusedWithOneLineThatSaysWhy) {
    const Bad &b = GetParam();
    try {
        // A text that is accepted goes on to FAIL(), which records the failure and leaves the
        // test. Only std::invalid_argument is caught, so an exception of another type fails the
        // test as well.
        parse_fault(b.text);
        FAIL() << b.text << " was accepted";
    } catch (const std::invalid_argument &e) {
        const std::string why = e.what();
        EXPECT_NE(why.find(b.says), std::string::npos) << why;
        // For the empty text this check holds by itself, since an empty string is found in any
        // string.
        EXPECT_NE(why.find(b.text), std::string::npos) << "the reason names the text: " << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    }
}

// Limits are tried just outside their range: chip 8 and -1, bits 0 and 10, count 1. `at` and
// `after` exclude each other, so both "neither" and "both" are refused. Keys that are valid for
// one kind are refused for another, such as seed= on remove or chip= on the terminal fault
// framing.
INSTANTIATE_TEST_SUITE_P(
    Texts, BadText,
    ::testing::Values(
        Bad{"", "unknown kind"}, Bad{"melt:chip=1,at=1s", "unknown kind 'melt'"}, Bad{"remove", "needs chip=0..7"},
        Bad{"remove:", "nothing after ':'"}, Bad{"remove:chip=8,at=1s", "chip=8"},
        Bad{"remove:chip=-1,at=1s", "chip=-1"}, Bad{"remove:chip=2", "one of at=TIME or after=N"},
        Bad{"remove:chip=2,at=1s,after=3", "one of at=TIME or after=N"}, Bad{"remove:chip=2,at=1500", "needs a unit"},
        Bad{"remove:chip=2,at=ms", "needs a unit"}, Bad{"remove:chip=2,after=x", "after=x"},
        Bad{"remove:chip=2,chip=3,at=1s", "given twice"}, Bad{"remove:chip=2,at=1s,", "is not key=value"},
        Bad{"remove:chip2,at=1s", "'chip2' is not key=value"},
        Bad{"remove:chip=2,at=1s,colour=red", "unknown key 'colour'"},
        Bad{"insert:chip=2,after=3", "insert takes at=TIME"}, Bad{"framing:chip=1,after=2", "terminal fault: no chip="},
        Bad{"sda-low:chip=1,at=1s,bits=0", "bits= runs from 1 to 9"}, Bad{"sda-low:chip=1,at=1s,bits=10", "bits=10"},
        Bad{"overrun:after=1,count=1", "count= runs from 2 to 64"},
        Bad{"remove:chip=1,at=1s,seed=3", "does not apply to remove"},
        Bad{"nack-data:chip=1,at=1s,count=3", "does not apply to nack-data"},
        Bad{"scl-low:chip=1,at=1s,bits=3", "does not apply to scl-low"}));

// The command line: repeatable, and a bad fault text is one line on stderr with
// exit status 2.
TEST(FaultOption, IsRepeatableAndABadTextExitsWithTwo) {
    std::ostringstream out, err;
    // The image right after a --fault is not taken as a second fault.
    const char *good[] = {"tolvenor-sim", "--seed",        "42",       "--fault", "remove:chip=2,after=100",
                          "--fault",      "framing:at=2s", "image.elf"};
    // The count of 8 includes the program name, as in main(). The pair in braces holds the
    // defaults, and image.elf must win over default.elf.
    const auto ok = tolvenor::cli::parse_options(8, good, {"default.elf", ""}, out, err);
    // An ASSERT, because the lines below read through the optional.
    ASSERT_TRUE(ok.options) << err.str();
    // The faults keep the order of the command line, which the two index checks rely on.
    ASSERT_EQ(ok.options->faults.size(), 2u);
    EXPECT_EQ(ok.options->faults[0].kind, FaultKind::Remove);
    EXPECT_EQ(ok.options->faults[1].kind, FaultKind::Framing);
    EXPECT_EQ(ok.options->seed, 42u);
    EXPECT_EQ(ok.options->image, "image.elf");

    const char *bad[] = {"tolvenor-sim", "--fault", "remove:chip=9,at=1s"};
    const auto refused = tolvenor::cli::parse_options(3, bad, {"default.elf", ""}, out, err);
    EXPECT_FALSE(refused.options);
    EXPECT_EQ(refused.exit_code, 2);
    // `err` is shared with the good command line above, so the exact comparison also proves that
    // the good one printed nothing.
    EXPECT_EQ(err.str(), "tolvenor-sim: invalid --fault 'remove:chip=9,at=1s': chip=9 is not a whole number up to 7\n");
}

TEST(FaultOption, HelpListsEveryKind) {
    std::ostringstream out, err;
    const char *help[] = {"tolvenor-sim", "--help"};
    // The outcome is ignored here; only the printed text matters.
    tolvenor::cli::parse_options(2, help, {"default.elf", ""}, out, err);
    for (const auto &k : tolvenor::mcu::fault_kinds()) {
        // The list comes from fault_kinds(), so a newly added kind is checked without touching
        // this test. The spaces on both sides make the name stand alone, so it is not found inside
        // a longer word.
        EXPECT_NE(out.str().find("  " + std::string(k.name) + " "), std::string::npos) << k.name;
    }
    // The kinds alone would not show how a fault is written, so the help must also hold an
    // example.
    EXPECT_NE(out.str().find("Examples: --fault"), std::string::npos);
}

} // namespace
