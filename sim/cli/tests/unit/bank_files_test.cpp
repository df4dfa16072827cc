/*
 * Exercises BankFiles on real files in a temporary folder, one bankN.bin for each socket that
 * holds a chip. The tests open the folder with a chip list, write through the object, and read the
 * files back through a separate stream, so they see what reached the file and not what the object
 * remembers. The refusals are checked from both sides: the message given, and the files left as
 * they were.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "bank_files.h"

namespace tolvenor::cli {
namespace {

namespace fs = std::filesystem;

class BankFilesTest : public ::testing::Test {
protected:
    // The process id and the test name keep tests that run at the same time apart. The folder is
    // only cleared, not made, so open() has to create it unless a test did so first.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tolvenor-banks-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A missing file reads as an empty vector, so the size checks fail instead of the reader.
    std::vector<std::uint8_t> file(int bank) const {
        std::ifstream in(dir_ / ("bank" + std::to_string(bank) + ".bin"), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir_;
};

// The parse result is used unchecked, so pass only lists that are known to be valid.
ChipSockets chips(std::string_view list) { return *parse_chip_list(list); }

TEST_F(BankFilesTest, NewChipsAreErasedAndWritesReachTheFileAtOnce) {
    {
        BankFiles files;
        ASSERT_TRUE(files.open(dir_.string(), chips("0,2")).ok());
        EXPECT_TRUE(files.has(0));
        EXPECT_FALSE(files.has(1));
        EXPECT_EQ(files.initial(2)[100], 0xFF);
        const std::uint8_t page[] = {0x41, 0x42, 0x43};
        // Three bytes from 8189 fill the file exactly to its end at 8192; byte 8188 must keep its
        // erased value FF.
        ASSERT_TRUE(files.write(2, 8189, page).ok());
        // Visible to another reader while the first still holds the file.
        const auto bytes = file(2);
        ASSERT_EQ(bytes.size(), 8192u);
        EXPECT_EQ(bytes[8188], 0xFF);
        EXPECT_EQ(bytes[8189], 0x41);
        EXPECT_EQ(bytes[8191], 0x43);
    }
    EXPECT_FALSE(fs::exists(dir_ / "bank1.bin"));
    // The first object ended with the block above and gave up its hold, so the folder can be
    // opened again. The value now comes from the file: 42 was the second byte written, at 8189 +
    // 1.
    BankFiles again;
    ASSERT_TRUE(again.open(dir_.string(), chips("2")).ok());
    EXPECT_EQ(again.initial(2)[8190], 0x42);
}

TEST_F(BankFilesTest, AFileOfTheWrongSizeIsRefusedAndNothingIsCreatedOrChanged) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "bank5.bin", std::ios::binary) << std::string(100, 'x');
    BankFiles files;
    // Socket 5 lies in the middle of the range. That bank0.bin is absent afterwards shows that the
    // sizes are checked before the first file is created.
    const auto why = files.open(dir_.string(), chips("0-7"));
    ASSERT_FALSE(why.ok());
    EXPECT_NE(why.error().find("bank5.bin has 100 bytes, expected 8192"), std::string::npos) << why.error();
    EXPECT_EQ(file(5), std::vector<std::uint8_t>(100, 'x'));
    EXPECT_FALSE(fs::exists(dir_ / "bank0.bin"));
}

TEST_F(BankFilesTest, EachFileIsTheSizeOfItsSocketsKind) {
    BankFiles files;
    // Socket 2 names no kind and gets the 24c64's 8192 bytes.
    ASSERT_TRUE(files.open(dir_.string(), chips("0=24c32,1=24c512,2")).ok());
    EXPECT_EQ(file(0).size(), 4096u);
    EXPECT_EQ(file(1).size(), 65536u);
    EXPECT_EQ(file(2).size(), 8192u);
    const std::uint8_t byte[] = {0x41};
    // 4095 is the last address of a 4096-byte chip, so 4096 must be refused even though the file
    // next to it is larger.
    EXPECT_TRUE(files.write(0, 4095, byte).ok());
    EXPECT_FALSE(files.write(0, 4096, byte).ok()) << "past a 24c32's last byte";
    EXPECT_TRUE(files.write(1, 65535, byte).ok());
    EXPECT_EQ(file(0)[4095], 0x41);
    EXPECT_EQ(file(1)[65535], 0x41);
}

TEST_F(BankFilesTest, AFileOfAnotherKindIsRefusedNamingTheKindItFits) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "bank2.bin", std::ios::binary) << std::string(8192, 'x');
    BankFiles files;
    // The 8192 bytes match another known kind, which lets the message propose the option that
    // would fit; the 100 bytes in the earlier test match none.
    const auto why = files.open(dir_.string(), chips("2=24c32"));
    ASSERT_FALSE(why.ok());
    EXPECT_NE(
        why.error().find("bank2.bin has 8192 bytes, expected 4096 for the 24c32 in socket 2 (the file is a 24c64's: "
                         "give --chips 2=24c64, or move the file away)"),
        std::string::npos)
        << why.error();
    EXPECT_EQ(file(2).size(), 8192u) << "neither cut nor padded";
}

TEST_F(BankFilesTest, ASecondSimulatorCannotShareTheFolder) {
    BankFiles first;
    ASSERT_TRUE(first.open(dir_.string(), chips("3")).ok());
    BankFiles second;
    // `first` is still alive here. Both objects are in one process, so the hold on the files has
    // to work between objects and not just between processes.
    const auto why = second.open(dir_.string(), chips("3"));
    ASSERT_FALSE(why.ok());
    EXPECT_NE(why.error().find("in use"), std::string::npos) << why.error();
}

TEST_F(BankFilesTest, AFileInPlaceOfTheFolderIsRefused) {
    std::ofstream(dir_.string()) << "x";
    BankFiles files;
    const auto why = files.open(dir_.string(), chips("0"));
    ASSERT_FALSE(why.ok());
    EXPECT_NE(why.error().find("is not a folder"), std::string::npos) << why.error();
    fs::remove(dir_);
}

} // namespace
} // namespace tolvenor::cli
