// Files the tool reads and writes: where -o goes for each kind of path, and
// Intel HEX record by record.
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "image_file.h"
#include "output_file.h"

using namespace tolvenor::eeprom;
namespace fs = std::filesystem;

namespace {

// Exercises the tool's file layer both ways: bytes written out to each kind of path, and chip
// images read in. The output tests run write_file and check_output on real paths, then look at the
// result through slurp and the file system. The image tests give parse_intel_hex texts and
// load_image files, with a chip size as the upper limit. The folder is named by process id, so the
// tests of one process share it and find what earlier ones left there.
fs::path scratch_dir() {
    const auto dir = fs::temp_directory_path() / ("eeprom-files-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

// Reads until end of file, so on a FIFO it waits for a writer to open it and returns once the
// writer has closed. A file that cannot be opened gives an empty string.
std::string slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(OutputFile, EachKindOfPathIsWrittenWhereItPoints) {
    const auto dir = scratch_dir();
    // A regular file is replaced whole, keeping its mode.
    std::ofstream(dir / "chip.bin") << "old contents, longer than the new";
    // A new file under the common umask 022 would get 0644, so 0640 shows whether the old mode was
    // carried over.
    fs::permissions(dir / "chip.bin", fs::perms(0640));
    ASSERT_TRUE(write_file((dir / "chip.bin").string(), "new"));
    EXPECT_EQ(slurp(dir / "chip.bin"), "new");
    EXPECT_EQ(fs::status(dir / "chip.bin").permissions() & fs::perms::all, fs::perms(0640));

    // A symbolic link stays a link; its target gets the bytes.
    fs::create_directories(dir / "elsewhere");
    // The target is relative to the link's own folder and does not exist yet, so the write has to
    // resolve it from there and create it.
    fs::create_symlink("elsewhere/target.bin", dir / "link.bin");
    ASSERT_TRUE(write_file((dir / "link.bin").string(), "via link"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
    EXPECT_EQ(slurp(dir / "elsewhere" / "target.bin"), "via link");

    // A FIFO is written in place, to whoever reads it.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::string got;
    // Opening a FIFO waits for the other end, so the reader needs its own thread; on one thread,
    // reader and writer would never meet. The join makes `got` readable here.
    std::thread reader([&] { got = slurp(dir / "fifo"); });
    ASSERT_TRUE(write_file((dir / "fifo").string(), "through a fifo"));
    reader.join();
    EXPECT_EQ(got, "through a fifo");
    EXPECT_EQ(fs::status(dir / "fifo").type(), fs::file_type::fifo);

    // A device node stays a device node (a null device made here, as root can).
    if (::geteuid() == 0 && ::mknod((dir / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
        ASSERT_TRUE(write_file((dir / "null").string(), "gone"));
        EXPECT_EQ(fs::status(dir / "null").type(), fs::file_type::character);
    }
    // No temporary file is left anywhere.
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        // "chip.bin" has no dot after ".bin" and does not match; a leftover such as
        // "chip.bin.1234" would.
        EXPECT_EQ(e.path().filename().string().find(".bin."), std::string::npos) << e.path();
    }
}

TEST(OutputFile, RefusesBeforeTheJobAndFailsWholeAfter) {
    const auto dir = scratch_dir();
    for (const std::string bad : {(dir / "no-such-folder" / "x.bin").string(), dir.string(), std::string()}) {
        EXPECT_FALSE(check_output(bad)) << bad;
    }
    // A full device: the error, in one line.
    const auto full = write_file("/dev/full", std::string(8192, 'x'));
    EXPECT_EQ(full.error(), "cannot write /dev/full: No space left on device");
    EXPECT_EQ(check_output("-")->kind, OutputFile::Kind::Stdout);
}

struct RecordCase {
    const char *name;
    std::string text;
    unsigned origin; // when accepted
    std::vector<std::uint8_t> bytes;
};

TEST(ImageFile, EveryIntelHexRecordType) {
    const std::string eof = ":00000001FF\n";
    const std::vector<RecordCase> accepted = {
        {"00 data", ":0200100041426B\n" + eof, 0x10, {0x41, 0x42}},
        {"02 extended segment address", ":020000020010EC\n:0100000041BE\n" + eof, 0x100, {0x41}},
        {"03 start segment address, ignored", ":0400000300000000F9\n:0100000041BE\n" + eof, 0, {0x41}},
        {"04 extended linear address 0", ":020000040000FA\n:0100000041BE\n" + eof, 0, {0x41}},
        {"05 start linear address, ignored", ":0400000500000000F7\n:0100000041BE\n" + eof, 0, {0x41}},
    };
    for (const auto &c : accepted) {
        const auto img = parse_intel_hex(c.text, 0, 8192);
        ASSERT_TRUE(img) << c.name << ": " << img.error();
        EXPECT_EQ(img->origin, c.origin) << c.name;
        ASSERT_EQ(img->bytes.size(), c.bytes.size()) << c.name;
        for (std::size_t i = 0; i < c.bytes.size(); ++i) {
            EXPECT_EQ(img->bytes[i], c.bytes[i]) << c.name;
        }
    }
    // The checksums are right, so each text is refused for its named reason: 02+00+00+02+02+00+FA
    // is 0x100. Segment 0x0200 times 16 is 0x2000, the first address past 8192 bytes.
    const std::vector<std::pair<const char *, std::string>> refused = {
        {"06 unknown type", ":0100000641B8\n" + eof},
        {"04 beyond the chip", ":020000040001F9\n:0100000041BE\n" + eof},
        {"02 beyond the chip", ":020000020200FA\n:0100000041BE\n" + eof},
        {"a byte given twice", ":0100000041BE\n:0100000042BD\n" + eof},
        {"01 not last", eof + ":0100000041BE\n"},
    };
    for (const auto &[name, text] : refused) {
        EXPECT_FALSE(parse_intel_hex(text, 0, 8192)) << name;
    }
}

TEST(ImageFile, FilesThatHoldNothingOrAreNoFilesAreRefused) {
    const auto dir = scratch_dir();
    std::ofstream(dir / "empty.hex") << ":00000001FF\n";
    std::ofstream(dir / "empty.bin");
    // One byte over the 4096 passed to load_image below, the smallest size that must be refused.
    std::ofstream(dir / "big.bin") << std::string(4097, 'x');
    fs::create_directories(dir / "folder.bin");
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {dir / "empty.hex", "no data records"},
        {dir / "empty.bin", "is empty"},
        {dir / "folder.bin", "is a folder"},
        {dir / "big.bin", "is larger than the chip (4096 bytes)"},
    };
    for (const auto &[path, says] : cases) {
        const auto img = load_image(path.string(), 0, 4096);
        ASSERT_FALSE(img) << path << " accepted";
        EXPECT_NE(img.error().find(says), std::string::npos) << img.error();
    }
}

} // namespace
