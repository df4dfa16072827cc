// Piped standard input: typed byte by byte into the board, the board's
// bytes on standard output, chip contents kept in --eeprom-dir.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "program.h"

namespace tolvenor::cli::testing {
namespace {

using namespace console;

// The whole output is compared, so one missing, extra or reordered byte fails the test. The
// expected text is built in typing order: the keys show up again as the board's echo, followed by
// the prompt or answer they cause, and each finished command ends in back_to_menu for the selected
// bank.
TEST(PipedSession, WriteDumpEraseTranscriptIsExactlyWhatTheBoardSent) {
    TOLVENOR_REQUIRE_IMAGE();
    TempDir dir;
    const std::string input = "12"          // select bank 2
                              "3100\rA"     // write 'A' at 100
                              "5100\r101\r" // dump 100..101
                              "4100\r"      // erase the byte at 100
                              "5100\r100\r" // dump 100..100
                              "9";          // not a menu key
    const Result r = run(sim({"--eeprom-dir", dir / "chips"}), input);
    ASSERT_EQ(r.status, 0) << r.err;

    std::string expected = power_up();
    expected += bank_selection_seen(2);
    expected += "3" + kAddressPrompt + "100\r" + kDataPrompt;
    expected += "A" + byte_written(2, 100, 0x41) + back_to_menu(2);
    // Addresses are typed in decimal and dumped in hex: 100 and 101 come back as 0x64 and 0x65.
    // The new chip reads FF where nothing was written, so the pair is 41 FF.
    expected += "5" + kDumpStartPrompt + "100\r" + kDumpEndPrompt + "101\r" + dump_head(2, 0x64, 0x65) + "41 FF " +
                back_to_menu(2);
    expected += "4" + kAddressPrompt + "100\r" + byte_erased(2, 100) + back_to_menu(2);
    expected += "5" + kDumpStartPrompt + "100\r" + kDumpEndPrompt + "100\r" + dump_head(2, 0x64, 0x64) + "FF " +
                back_to_menu(2);
    expected += "9" + kInvalidOption + back_to_menu(2);
    EXPECT_EQ(r.out, expected);
}

// A terminal at 9600 against the board's 115200: garbage, not the menu.
TEST(PipedSession, TerminalAtAnotherBaudRateReadsGarbage) {
    TOLVENOR_REQUIRE_IMAGE();
    // One terminal bit at 9600 lasts 115200 / 9600 = 12 board bits, so the terminal cannot frame
    // the board's characters. The run still has to end with status 0: a wrong speed spoils the
    // text, not the session.
    const Result r = run(sim({"--eeprom-dir", "none", "--baud", "9600"}), "0");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.find("Menu principal"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Tolvenor"), std::string::npos) << r.out;
}

TEST(PipedSession, BankEraseTranscript) {
    TOLVENOR_REQUIRE_IMAGE();
    TempDir dir;
    // Zeros, since a new chip already reads FF and erasing it would prove nothing.
    std::vector<std::uint8_t> image(8192, 0x00);
    std::filesystem::create_directories(dir.path() / "chips");
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the simulator opens it.
    std::ofstream(dir / "chips/bank5.bin", std::ios::binary).write(reinterpret_cast<const char *>(image.data()), 8192);
    // Keys 1 and 5 select bank 5 and 2 erases it; then 5 dumps 8190..8191, which is
    // 0x1FFE..0x1FFF, the last two of the 8192 bytes. An erase that stopped short would show
    // there.
    const Result r = run(sim({"--eeprom-dir", dir / "chips", "--chips", "5"}), "152"
                                                                               "58190\r8191\r");
    ASSERT_EQ(r.status, 0) << r.err;

    std::string expected = power_up();
    expected += bank_selection_seen(5);
    expected += "2" + erasing_bank(5) + bank_erased() + back_to_menu(5);
    expected += "5" + kDumpStartPrompt + "8190\r" + kDumpEndPrompt + "8191\r" + dump_head(5, 0x1FFE, 0x1FFF) +
                "FF FF " + back_to_menu(5);
    EXPECT_EQ(r.out, expected);
    // The dump looked at two bytes; the file shows that the other 8190 were erased too.
    EXPECT_EQ(read_file(dir.path() / "chips" / "bank5.bin"), std::string(8192, '\xFF'));
}

// Each chip file is its socket's kind's size; a 24C32 takes 4096 as 0. A
// file kept for one kind is refused when the socket is said to hold another.
TEST(PipedSession, ChipFilesFollowEachSocketsKind) {
    TOLVENOR_REQUIRE_IMAGE();
    TempDir dir;
    // Keys: 1 and 0 for bank 0, 3 to write, address 4096, then 'A'. The console confirms address
    // 4096 as typed, while the 4096-byte chip wraps it to 4096 mod 4096 = 0, where the file check
    // below finds the 'A'.
    const Result r = run(sim({"--eeprom-dir", dir / "chips", "--chips", "0=24c32,1=24c512"}), "1034096\rA");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(byte_written(0, 4096, 0x41)), std::string::npos) << r.out;
    std::string small(4096, '\xFF');
    small[0] = 'A';
    EXPECT_TRUE(read_file(dir.path() / "chips" / "bank0.bin") == small) << "bank0.bin: 4096 bytes, 'A' first";
    EXPECT_TRUE(read_file(dir.path() / "chips" / "bank1.bin") == std::string(65536, '\xFF'))
        << "bank1.bin: 65536 erased bytes";

    const Result again = run(sim({"--eeprom-dir", dir / "chips", "--chips", "0-1"}));
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("bank0.bin has 4096 bytes, expected 8192 for the 24c64 in socket 0 (the file is a "
                             "24c32's: give --chips 0=24c32, or move the file away)"),
              std::string::npos)
        << again.err;
    EXPECT_TRUE(read_file(dir.path() / "chips" / "bank0.bin") == small) << "a refused run leaves the file as it was";
}

TEST(PipedSession, EmptyInputShowsBannerAndMenuThenEnds) {
    TOLVENOR_REQUIRE_IMAGE();
    const Result r = run(sim({"--eeprom-dir", "none"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, power_up());
}

TEST(PipedSession, AByteWrittenInOneRunIsDumpedByTheNext) {
    TOLVENOR_REQUIRE_IMAGE();
    TempDir dir;
    ASSERT_EQ(run(sim({"--eeprom-dir", dir / "chips"}), "123100\rA").status, 0);
    EXPECT_EQ(read_file(dir.path() / "chips" / "bank2.bin").at(100), 'A');
    const Result second = run(sim({"--eeprom-dir", dir / "chips"}), "125100\r100\r");
    EXPECT_NE(second.out.find("0064 41 "), std::string::npos) << second.out;
}

TEST(PipedSession, ARunKilledRightAfterTheConfirmationKeepsTheByte) {
    TOLVENOR_REQUIRE_IMAGE();
    TempDir dir;
    Subprocess p(sim({"--eeprom-dir", dir / "chips"}));
    p.write_stdin("163200\rZ"); // bank 6, address 200, 'Z'; standard input stays open
    ASSERT_TRUE(p.wait_stdout(byte_written(6, 200, 0x5A))) << p.out() << p.err();
    // SIGKILL cannot be caught, so no code run at exit can save the chip: the byte has to be in
    // the file already when the kill comes.
    p.signal(SIGKILL);
    EXPECT_EQ(p.wait(), 128 + SIGKILL);
    EXPECT_EQ(read_file(dir.path() / "chips" / "bank6.bin").at(200), 'Z');
}

TEST(PipedSession, ReportCountsTheRun) {
    TOLVENOR_REQUIRE_IMAGE();
    TempDir dir;
    const Result r = run(sim({"--eeprom-dir", "none", "--chips", "0,2", "--report", dir / "run.json"}), "123100\rA");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto json = nlohmann::json::parse(read_file(dir.path() / "run.json"));
    // 1 2 3 1 0 0, carriage return and A make 8 bytes.
    EXPECT_EQ(json["serial_bytes_in"], 8);
    EXPECT_EQ(json["strict_reports"], nlohmann::json::array());
    // Entries go by socket number, empty sockets included, so bank 2 is entry 2 even though only
    // two chips are fitted.
    EXPECT_EQ(json["chips"][1]["present"], false);
    EXPECT_EQ(json["chips"][2]["present"], true);
    EXPECT_EQ(json["chips"][2]["page_writes"], 0);
    EXPECT_EQ(json["chips"][2]["byte_writes"], 1);
    EXPECT_GT(json["led_toggles"], 0) << json; // the LED blinks from the start
    EXPECT_GT(json["instructions"], 0) << json;
}

} // namespace
} // namespace tolvenor::cli::testing
