// The commands and their jobs on a scripted board: which bytes each may
// change, Ctrl-C, restarts, chips that are not there, and every exit status.
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "commands/command.h"
#include "scripted_board.h"
#include "session_run.h"

using namespace eeprom_test;

namespace {

// Runs single jobs and whole commands against a scripted board held in memory, and compares chips,
// reports and exit statuses with what was there before. The job tests use a Bench and call
// test_bank or write_cells directly; the command tests fill an Options and go through run_on_link.
// Faults and Ctrl-C come in through the board's before_key hook, which sees each key and picks its
// moment by the board's write count or state. Chips, setup and hook have to be in place before the
// job starts, and files go to a folder named by process id.
std::filesystem::path scratch(const std::string &name) {
    const auto dir = std::filesystem::temp_directory_path() / ("eeprom-jobs-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir / name;
}

// The standard fixes mt19937's sequence, so a seed gives the same chip on every platform, and a
// failure at some address can be repeated.
std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> bytes(n);
    std::mt19937 rng(seed);
    for (auto &b : bytes) {
        b = static_cast<std::uint8_t>(rng());
    }
    return bytes;
}

// A board at its menu, a client on it, a session with a Ctrl-C counter.
struct Bench {
    // Members are built in this order and the later ones hold on to the earlier: the client uses
    // the board, the session uses the client, the progress and the address of `cancel`. Moving `s`
    // up would hand it objects not yet built. The constructor attaches before a test can set its
    // hook, so hooks see only the keys of the job.
    ScriptedBoard board{true};
    MenuClient client{board, ClientTiming{}};
    Progress progress{Progress::Mode::Off};
    std::atomic<int> cancel{0};
    Session s{client, progress, BoardModel{}, &cancel};
    Bench() { client.attach(); }
};

struct RangeCase {
    const char *name;
    Range range;
    std::vector<Pattern> patterns;
    bool keep;
};

TEST(TestJob, WritesNothingOutsideItsRangeAndKeepRestoresAll) {
    // The last range has 16 bytes on each side of 0x200, so a restore that handles only one page
    // shows up.
    const std::vector<RangeCase> cases = {
        {"erase alone, 16 bytes", {0, 15}, {Pattern::Erase}, false},
        {"every pattern, kept", {0, 15}, default_patterns(), true},
        {"across a page, kept", {0x1F0, 0x20F}, {Pattern::Erase, Pattern::Random}, true},
    };
    for (const auto &c : cases) {
        Bench b;
        b.board.chips[1] = random_bytes(kChipSize, 5);
        const auto before = *b.board.chips[1];
        TestOptions o;
        o.range = c.range;
        o.patterns = c.patterns;
        o.keep = c.keep;
        const TestResult r = test_bank(b.s, 1, o);
        EXPECT_EQ(r.verdict, Verdict::Pass) << c.name;
        const auto &after = *b.board.chips[1];
        for (unsigned a = 0; a < kChipSize; ++a) {
            // With keep, every address must match the copy taken before. Without it only addresses
            // outside the range must, since the erase rightly changed 0 to 15.
            if (c.keep || !c.range.contains(a)) {
                ASSERT_EQ(after[a], before[a]) << c.name << " at 0x" << text::hex(a, 4);
            }
        }
        // The bank erase is for whole chips only.
        EXPECT_EQ(b.board.bank_erases, 0u) << c.name;
    }
}

// A 24C02 in the socket: two bytes written side by side read back as the
// second twice, and the test stops there instead of writing its patterns.
TEST(TestJob, AChipTakingOneAddressByteIsNamedAfterTwoWrites) {
    Bench b;
    b.board.chips[2] = random_bytes(256, 6);
    b.board.one_address_byte[2] = true;
    TestOptions o;
    o.keep = true;
    const TestResult r = test_bank(b.s, 2, o);
    EXPECT_EQ(r.verdict, Verdict::Fail);
    EXPECT_TRUE(r.one_address_byte);
    // No phases and just two writes: the check comes ahead of the first pattern, so the rest of
    // the chip is never touched.
    EXPECT_TRUE(r.phases.empty());
    EXPECT_EQ(b.board.writes, 2u);
    EXPECT_EQ(b.board.bank_erases, 0u);

    Bench good; // and a chip that takes two is tested as before
    TestOptions small;
    // 17 bytes across 0x100, where the high address byte goes from 0 to 1; a chip that takes both
    // bytes has to keep the two sides apart.
    small.range = {0xFF, 0x10F};
    small.patterns = {Pattern::Address};
    EXPECT_EQ(test_bank(good.s, 2, small).verdict, Verdict::Pass);
}

TEST(TestJob, CtrlCDuringKeepRestoresFirstAndASecondLeavesTheCopy) {
    for (const bool second : {false, true}) {
        Bench b;
        b.board.chips[2] = random_bytes(kChipSize, 9);
        const auto before = *b.board.chips[2];
        TestOptions o;
        // 64 cells, so one pattern takes 64 writes and the 70th falls beyond the first. The job
        // then writes only to restore, which puts the 90th write well inside the restoring.
        o.range = {100, 163};
        o.keep = true;
        o.keep_copy = scratch(second ? "copy2.hex" : "copy1.hex").string();
        std::filesystem::remove(o.keep_copy);
        b.board.before_key = [&](ScriptedBoard &board, std::uint8_t) {
            // Several keys pass while the write count stands at 70, so the test on `cancel` makes
            // the first Ctrl-C count once and keeps the second from coming before it.
            if (board.writes == 70 && b.cancel == 0) {
                b.cancel = 1; // in the second pattern
            } else if (second && board.writes == 90 && b.cancel == 1) {
                b.cancel = 2; // while restoring
            }
            return false;
        };
        const TestResult r = test_bank(b.s, 2, o);
        EXPECT_EQ(r.verdict, Verdict::Interrupted);
        ASSERT_TRUE(r.restore.has_value());
        if (!second) {
            EXPECT_TRUE(r.restore->done);
            EXPECT_EQ(*b.board.chips[2], before) << "restored byte for byte";
            EXPECT_FALSE(std::filesystem::exists(o.keep_copy));
            continue;
        }
        EXPECT_TRUE(r.restore->interrupted);
        // The copy is deleted only once the chip holds its contents again. After a second Ctrl-C
        // it is the only full record of them, so the result has to name it, and it must load as
        // the 64 bytes from address 100.
        ASSERT_EQ(r.restore->copy, o.keep_copy);
        const auto copy = load_image(o.keep_copy, 0, kChipSize);
        ASSERT_TRUE(copy) << copy.error();
        ASSERT_EQ(copy->origin, 100u);
        ASSERT_EQ(copy->bytes.size(), 64u);
        for (unsigned i = 0; i < 64; ++i) {
            EXPECT_EQ(copy->bytes[i], before[100 + i]);
        }
    }
}

TEST(TestJob, EmptySocketAndPulledChipCostLittleBoardTime) {
    Bench b;
    b.board.chips[5].reset();
    TestOptions o;
    const TestResult absent = test_bank(b.s, 5, o);
    EXPECT_EQ(absent.verdict, Verdict::Absent);
    EXPECT_LT(b.board.keys.size(), 20u);

    // Pulled after the probe: the first phase stops after a run of failures.
    Bench p;
    o.range = {0, 1023};
    o.patterns = {Pattern::Zeros, Pattern::Random};
    p.board.before_key = [](ScriptedBoard &board, std::uint8_t) {
        // Two writes go to the address-byte check, so the chip vanishes one write into the first
        // pattern. Emptying the socket again on later keys changes nothing.
        if (board.writes == 3) {
            board.chips[5].reset();
        }
        return false;
    };
    const TestResult pulled = test_bank(p.s, 5, o);
    EXPECT_EQ(pulled.verdict, Verdict::Fail);
    EXPECT_NE(pulled.stopped.find("16 writes in a row failed"), std::string::npos) << pulled.stopped;
    // Even at one key per cell, 1024 cells would pass this bound, so it holds only if the job
    // gives up early and skips the second pattern. The cells are still all listed as unreadable
    // below.
    EXPECT_LT(p.board.keys.size(), 400u);
    // The cells that answer no more, for the map: read once, written never.
    ASSERT_FALSE(pulled.phases.empty());
    EXPECT_EQ(pulled.phases.back().unreadable.size(), 1024u);
}

TEST(Cancel, StopsAWriteAfterTheByteInProgress) {
    Bench b;
    b.board.before_key = [&](ScriptedBoard &board, std::uint8_t) {
        if (board.writes == 10) {
            b.cancel = 1;
        }
        return false;
    };
    const WriteOutcome w = write_cells(b.s, 0, {0, 99}, Cells(100), Cells(100, 0x00), "write");
    EXPECT_TRUE(w.interrupted);
    // The cancel is set on a key that follows the tenth write. That key may already belong to the
    // eleventh byte, which is then finished; stopping halfway would leave the console at a prompt,
    // not at the menu.
    EXPECT_LE(b.board.writes, 11u);
    EXPECT_EQ(b.board.state, 0) << "left at the menu";
}

Options options(const std::string &command, std::vector<int> banks) {
    Options o;
    o.command = command;
    o.banks = std::move(banks);
    o.quiet = true;
    return o;
}

Image image_of(unsigned origin, const std::vector<std::uint8_t> &bytes) {
    return Image{origin, Cells(bytes.begin(), bytes.end())};
}

TEST(WriteCommand, KeepsABackupAndRepairsAPageTornByAPowerCut) {
    ScriptedBoard board(true);
    board.chips[3] = random_bytes(kChipSize, 11);
    const auto before = *board.chips[3];
    Options o = options("write", {3});
    o.image = Image{0x10, {}};
    for (int i = 0; i < 8; ++i) {
        o.image->bytes.emplace_back(static_cast<std::uint8_t>(0xA0 + i));
    }
    o.backup = scratch("backup.hex").string();
    // The fourth byte's write cycle is cut: its whole page holds garbage, and the board restarts.
    int data_keys = 0;
    board.before_key = [&](ScriptedBoard &b, std::uint8_t) {
        // The count goes up only for keys that arrive in state 3, so the fourth is the value for
        // 0x13, with 0x10 to 0x12 already written. It moves on past 4, so the power is cut once
        // and the repair can go through.
        if (b.state == 3 && ++data_keys == 4) {
            const auto junk = random_bytes(kPageSize, 1);
            // The junk also covers cells of the page that the file does not hold. Rewriting the
            // file alone would not bring those back; they have to come from what was read before
            // the write.
            std::copy(junk.begin(), junk.end(), b.chips[3]->begin());
            b.restart();
            return true;
        }
        return false;
    };
    std::atomic<int> cancel{0};
    nlohmann::json report;
    const int status = run_on_link(*find_command("write"), o, board, BoardModel{}, cancel, report);
    EXPECT_EQ(status, kOk) << report.dump(1);
    for (unsigned a = 0; a < kChipSize; ++a) {
        const bool in_file = a >= 0x10 && a < 0x18;
        // Inside the file 0x13 must hold 0xA0 + 3 = 0xA3; everywhere else the chip must be as it
        // was, the torn page included.
        ASSERT_EQ((*board.chips[3])[a], in_file ? 0xA0 + (a - 0x10) : before[a]) << "at 0x" << text::hex(a, 4);
    }
    EXPECT_FALSE(report["repaired"].empty());
    // The backup holds the whole page as it was.
    const auto backup = load_image(o.backup, 0, kChipSize);
    ASSERT_TRUE(backup) << backup.error();
    // The file starts at 0x10 but the backup starts at 0, because a cut write can damage the whole
    // page and not just the bytes being written.
    ASSERT_EQ(backup->origin, 0u);
    ASSERT_EQ(backup->bytes.size(), kPageSize);
    for (unsigned a = 0; a < kPageSize; ++a) {
        EXPECT_EQ(backup->bytes[a], before[a]);
    }
}

// A chip smaller than the socket, erased, reads like any erased chip: the
// write finds its size with one byte before writing the file around it.
TEST(WriteCommand, ASmallerChipIsNamedBeforeTheFileIsWrittenAroundIt) {
    struct Case {
        const char *name;
        std::size_t chip_bytes;
        Image file;
        int status;
    };
    // On a 4096-byte chip address 0x1000 lands on 0 again. A full file would overwrite its own
    // first half, and the top half alone would land in the bottom one. The last case writes the
    // first one's file to a chip of full size, so the check must not stop a good write.
    const std::vector<Case> cases = {
        {"8 KiB on a 24C32", 4096, image_of(0, random_bytes(kChipSize, 3)), kFail},
        {"top half alone on a 24C32", 4096, image_of(0x1000, random_bytes(kChipSize / 2, 4)), kFail},
        {"8 KiB on a 24C64", kChipSize, image_of(0, random_bytes(kChipSize, 3)), kOk},
    };
    for (const auto &c : cases) {
        ScriptedBoard board(true);
        board.chips[2] = std::vector<std::uint8_t>(c.chip_bytes, 0xFF);
        Options o = options("write", {2});
        o.image = c.file;
        o.backup = scratch("small.hex").string();
        std::atomic<int> cancel{0};
        nlohmann::json report;
        EXPECT_EQ(run_on_link(*find_command("write"), o, board, BoardModel{}, cancel, report), c.status) << c.name;
        if (c.status == kFail) {
            EXPECT_EQ(report["wraparound"]["chip_bytes"], c.chip_bytes) << c.name;
            EXPECT_EQ(*board.chips[2], std::vector<std::uint8_t>(c.chip_bytes, 0xFF)) << c.name << ": put back";
            // At most the trial byte and the write that puts it back.
            EXPECT_LE(board.writes, 2u) << c.name;
        }
    }
}

struct StatusCase {
    const char *name;
    std::string command;
    std::vector<int> banks;
    // May be empty, for a case that needs nothing beyond its command and banks; the loop calls it
    // only when it is set.
    std::function<void(ScriptedBoard &, Options &)> setup;
    int status;
};

TEST(ExitStatus, EveryCommandsOutcomes) {
    const auto file = [](Options &o) { o.image = Image{0, {0x11, 0x22, 0x33}}; };
    const auto out = [](Options &o) { o.out = *check_output(scratch("read.bin").string()); };
    const auto absent = [](ScriptedBoard &b) { b.chips[4].reset(); };
    const std::vector<StatusCase> cases = {
        {"scan, all answer", "scan", {0, 1}, {}, kOk},
        {"scan, a named bank absent", "scan", {0, 4}, [&](auto &b, auto &) { absent(b); }, kFail},
        {"scan of all, none answers (bus stuck)",
         "scan",
         {0, 1, 2, 3, 4, 5, 6, 7},
         [](auto &b, auto &o) {
             b.chips.fill(std::nullopt);
             o.scan_all = true;
         },
         kFail},
        {"scan of all, some absent",
         "scan",
         {0, 4},
         [&](auto &b, auto &o) {
             // Bank 4 is missing here just as in the named scan above, which fails. Only scan_all
             // differs: when all banks are looked at, an empty socket is a finding and not a
             // failure, unless none answers.
             absent(b);
             o.scan_all = true;
         },
         kOk},
        {"read", "read", {0}, [&](auto &, auto &o) { out(o); }, kOk},
        {"read, absent",
         "read",
         {4},
         [&](auto &b, auto &o) {
             absent(b);
             out(o);
         },
         kFail},
        {"read, console left at the data prompt",
         "read",
         {0},
         [&](auto &b, auto &o) {
             // Typed before the tool attaches, so it meets a board waiting for a data byte.
             // Leaving that prompt costs a byte nobody asked to change, and the read reports this
             // as an error even though its own bytes arrive.
             b.typed("103100\r");
             out(o);
         },
         kError},
        {"verify, equal",
         "verify",
         {0},
         [&](auto &b, auto &o) {
             file(o);
             b.cell(0, 0) = 0x11;
             b.cell(0, 1) = 0x22;
             b.cell(0, 2) = 0x33;
         },
         kOk},
        {"verify, differs", "verify", {0}, [&](auto &, auto &o) { file(o); }, kFail},
        {"verify, absent",
         "verify",
         {4},
         [&](auto &b, auto &o) {
             absent(b);
             file(o);
         },
         kFail},
        {"write",
         "write",
         {0},
         [&](auto &, auto &o) {
             file(o);
             o.backup = scratch("b.hex").string();
         },
         kOk},
        {"write, absent",
         "write",
         {4},
         [&](auto &b, auto &o) {
             absent(b);
             file(o);
         },
         kFail},
        {"erase a range",
         "erase",
         {0},
         [](auto &, auto &o) {
             o.range = {5, 9};
         },
         kOk},
        {"erase, absent", "erase", {4}, [&](auto &b, auto &) { absent(b); }, kFail},
        {"test",
         "test",
         {0},
         [](auto &, auto &o) {
             o.test.range = {0, 15};
         },
         kOk},
        {"test, absent", "test", {4}, [&](auto &b, auto &) { absent(b); }, kFail},
        {"a silent board", "scan", {0}, [](auto &b, auto &) { b.silent = true; }, kError},
        {"Ctrl-C",
         "test",
         {0, 1},
         [](auto &, auto &o) {
             o.test.range = {0, 15};
         },
         kInterrupted},
    };
    for (const auto &c : cases) {
        ScriptedBoard board(true);
        Options o = options(c.command, c.banks);
        if (c.setup) {
            c.setup(board, o);
        }
        std::atomic<int> cancel{0};
        if (std::string(c.name) == "Ctrl-C") {
            board.before_key = [&](ScriptedBoard &b, std::uint8_t) {
                // Stays at 1 however many keys follow, so the job sees a single Ctrl-C and never
                // the second one that would cut a restore short.
                cancel = b.writes >= 10 ? 1 : 0;
                return false;
            };
        }
        nlohmann::json report;
        EXPECT_EQ(run_on_link(*find_command(c.command), o, board, BoardModel{}, cancel, report), c.status)
            << c.name << "\n"
            << report.dump(1);
    }
    // A read of a chip that never answers leaves no file behind.
    std::filesystem::remove(scratch("read.bin"));
    ScriptedBoard board(true);
    board.chips[4].reset();
    Options o = options("read", {4});
    o.out = *check_output(scratch("read.bin").string());
    std::atomic<int> cancel{0};
    nlohmann::json report;
    EXPECT_EQ(run_on_link(*find_command("read"), o, board, BoardModel{}, cancel, report), kFail);
    EXPECT_FALSE(std::filesystem::exists(scratch("read.bin")));
}

} // namespace
