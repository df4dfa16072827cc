// The menu client against a scripted board: where a person may have left the
// console, which bytes finding the menu may change, deadlines with a silent
// board, restarts, pacing.
#include <random>

#include <gtest/gtest.h>

#include "board_reset.h"
#include "menu_client.h"
#include "scripted_board.h"

using namespace eeprom_test;

namespace {

std::vector<std::uint8_t> random_chip(unsigned seed) {
    std::vector<std::uint8_t> bytes(kChipSize);
    std::mt19937 rng(seed);
    for (auto &b : bytes) {
        b = static_cast<std::uint8_t>(rng() % 255); // never 0xFF: every erase shows
    }
    return bytes;
}

// Addresses of bank `b` whose bytes differ between two boards' chips.
std::vector<unsigned> changed(const std::vector<std::uint8_t> &before, const std::vector<std::uint8_t> &after) {
    std::vector<unsigned> out;
    for (unsigned a = 0; a < before.size(); ++a) {
        if (before[a] != after[a]) {
            out.push_back(a);
        }
    }
    return out;
}

struct LeftCase {
    const char *name;
    std::string typed;               // what a person typed before the tool came (bank 3 selected)
    std::string visible;             // what the console said last, still on the line
    std::optional<unsigned> changes; // the one address the console cannot be left without changing
};

TEST(Attach, ChangesNothingUnaskedAndNamesWhatItCannotAvoid) {
    const std::vector<LeftCase> cases = {
        {"at the menu", "", "", std::nullopt},
        {"at the bank prompt", "1", "", std::nullopt},
        {"byte write, no digits", "3", "", std::nullopt},
        {"byte erase, no digits", "4", "", std::nullopt},
        {"byte erase, an unseen 9", "49", "", std::nullopt},
        {"byte erase, an unseen 8", "48", "", std::nullopt},
        {"dump start, unseen 12", "512", "", std::nullopt},
        {"dump end, unseen 1", "50\r1", "", std::nullopt},
        {"byte write, seen 8", "38", std::string(text::kAddressPrompt) + "8", std::nullopt},
        // Below 8191 whatever follows: the console leaves only through the operation.
        {"at the data prompt", "3100\r", "", 100},
        {"byte erase, unseen 12", "412", "", 1299},
        {"byte write, seen 1", "31", std::string(text::kAddressPrompt) + "1", 1999},
        {"byte erase, four unseen digits", "40042", "", 42},
    };
    for (const auto &c : cases) {
        ScriptedBoard board;
        board.chips[3] = random_chip(7);
        board.typed("13");
        board.typed(c.typed);
        board.say(c.visible);
        const auto before = *board.chips[3];
        MenuClient client(board, ClientTiming{});
        client.attach();
        EXPECT_EQ(board.state, 0) << c.name;
        const auto diff = changed(before, *board.chips[3]);
        const auto &told = client.unasked_changes();
        if (!c.changes) {
            EXPECT_TRUE(diff.empty()) << c.name << ": changed 0x" << text::hex(diff.front(), 4);
            EXPECT_TRUE(told.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(diff, std::vector<unsigned>{*c.changes}) << c.name;
        ASSERT_EQ(told.size(), 1u) << c.name;
        EXPECT_EQ(told[0].bank, 3) << c.name;
        EXPECT_EQ(told[0].address, *c.changes) << c.name;
        EXPECT_EQ(told[0].value, (*board.chips[3])[*c.changes]) << c.name;
    }
}

TEST(Attach, FreshBoardIsTakenAtItsMenuWithoutAKey) {
    ScriptedBoard board(true);
    MenuClient client(board, ClientTiming{});
    client.attach();
    EXPECT_TRUE(board.keys.empty());
    EXPECT_EQ(client.resyncs(), 0u);
}

// --reset: the board restarted under a console left at its data prompt is
// taken from its banner without a key, so nothing is written.
TEST(Attach, ARestartedBoardIsTakenFromItsBannerWithoutAKey) {
    auto owned = std::make_unique<ScriptedBoard>();
    ScriptedBoard &board = *owned;
    board.typed("133100\r");
    board.restart(); // as openocd's reset leaves it: the banner after the start-up pause
    board.speaks_at = board.now() + 1s;
    const auto link = restarted(std::move(owned));
    MenuClient client(*link, ClientTiming{});
    client.attach();
    EXPECT_TRUE(board.keys.empty());
    EXPECT_TRUE(client.unasked_changes().empty());
    EXPECT_EQ(board.writes, 0u);
}

TEST(Reset, EachWayTheResetCanEndIsOneLine) {
    struct Case {
        std::vector<std::string> argv;
        int seconds;
        const char *says; // nullptr: it worked
    };
    const std::vector<Case> cases = {
        {{"true"}, 5, nullptr},
        {{"sh", "-c", "echo Open On-Chip Debugger; echo 'Error: open failed' >&2; exit 1"},
         5,
         "failed: Error: open failed"},
        {{"/no/such/openocd"}, 5, "cannot start /no/such/openocd"},
        {{"sleep", "10"}, 1, "did not end within 1 s"},
    };
    for (const auto &c : cases) {
        const auto done = run_reset(c.argv, c.seconds);
        if (c.says == nullptr) {
            EXPECT_TRUE(done.ok()) << done.error();
        } else {
            ASSERT_FALSE(done.ok()) << c.argv[0];
            EXPECT_NE(done.error().find(c.says), std::string::npos) << done.error();
            EXPECT_EQ(done.error().find('\n'), std::string::npos) << done.error();
        }
    }
    EXPECT_EQ(reset_command("openocd").front(), "openocd");
}

TEST(Client, SilentBoardFailsOnItsDeadlineNotForEver) {
    ScriptedBoard board;
    board.silent = true;
    MenuClient client(board, ClientTiming{});
    EXPECT_THROW(client.write_byte(0, 5, 0x41), ConsoleError);
    // The first key, no echo: nothing more typed into a board that does not answer.
    EXPECT_EQ(board.keys.size(), 1u);
}

TEST(Client, PacesEveryKeyOnTheBoardsReply) {
    ScriptedBoard board(true);
    MenuClient client(board, ClientTiming{});
    client.attach();
    ASSERT_TRUE(client.write_byte(2, 4321, '\r'));
    ASSERT_TRUE(client.erase_byte(2, 7));
    const auto cells = client.dump(2, 0, 40);
    EXPECT_EQ(board.keys_while_busy, 0u);
    EXPECT_EQ(board.cell(2, 4321), '\r');
    ASSERT_EQ(cells.size(), 41u);
    EXPECT_EQ(cells[7], std::optional<std::uint8_t>(0xFF));
}

TEST(Client, RestartDuringAWriteIsReportedNotTakenForAReply) {
    ScriptedBoard board(true);
    MenuClient client(board, ClientTiming{});
    client.attach();
    bool done = false;
    // The restart comes in place of the data key's reply.
    board.before_key = [&](ScriptedBoard &b, std::uint8_t) {
        if (b.state == 3 && !done) {
            done = true;
            b.restart();
            return true;
        }
        return false;
    };
    EXPECT_THROW(client.write_byte(1, 10, 0x55), BoardReset);
    EXPECT_EQ(board.state, 0);
    // And the client carries on from the menu.
    EXPECT_TRUE(client.write_byte(1, 10, 0x55));
    EXPECT_EQ(board.cell(1, 10), 0x55);
}

} // namespace
