// The simulator's chip files on arbitrary folders: files of any size and
// content, folders and dangling links where a file should be, a file where
// the folder should be. BankFiles::open either takes the folder, with every
// chip's bytes as the file held them (or erased for a new file), or refuses
// it with one line, leaving what existed unchanged; writes then land in the
// file exactly where asked, or are refused when they do not fit.
//
// Input: byte 0 the sockets holding a chip, byte 1 what the folder is, then
// per socket a kind byte and, for a file, a length word and its bytes; the
// rest is a list of writes (socket, first address word, length, bytes).
// Sockets hold chips of every kind on a fixed layout (kind_of), so files of
// one kind's size meet sockets of another.
#include <algorithm>
#include <array>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "bank_files.h"
#include "byte_reader.h"
#include "fuzz_check.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSockets = tolvenor::devices::kChipSockets;

const tolvenor::devices::ChipKind &kind_of(int socket) {
    return tolvenor::devices::kChipKinds[static_cast<std::size_t>(socket) % tolvenor::devices::kChipKinds.size()];
}

std::vector<std::uint8_t> read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path &path, const std::vector<std::uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The folder's regular files and their bytes, to tell what open() changed.
std::map<std::string, std::vector<std::uint8_t>> snapshot(const fs::path &dir) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        return files;
    }
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        if (entry.is_regular_file(ec) && !entry.is_symlink(ec)) {
            files[entry.path().filename()] = read_file(entry.path());
        }
    }
    return files;
}

std::vector<std::uint8_t> file_bytes(ByteReader &in, std::size_t bank) {
    // Mostly the right size, sometimes one byte off, sometimes another
    // kind's, sometimes anything.
    const std::uint8_t kind = in.byte();
    const std::size_t size = kind % 5 == 0   ? in.word() % (2 * bank)
                             : kind % 5 == 1 ? bank - 1 + kind / 5 % 3
                             : kind % 5 == 2 ? tolvenor::devices::kChipKinds[kind / 5 % 5].size
                                             : bank;
    std::vector<std::uint8_t> bytes(size, static_cast<std::uint8_t>(kind));
    const auto given = in.bytes(std::min<std::size_t>(size, 64));
    std::copy(given.begin(), given.end(), bytes.begin());
    return bytes;
}

// A file that open() may have created: bankN.bin of socket N's size.
bool is_bank_size(const std::string &name, std::size_t size) {
    for (int s = 0; s < kSockets; ++s) {
        if (name == "bank" + std::to_string(s) + ".bin") {
            return size == kind_of(s).size;
        }
    }
    return false;
}

bool one_line(const std::string &why) { return !why.empty() && why.find('\n') == std::string::npos; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    ByteReader in({data, size});
    const fs::path root = fuzz_temp_dir();
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(root)) {
        fs::remove_all(entry.path(), ec);
    }

    tolvenor::cli::ChipSockets chips{};
    const std::uint8_t mask = in.byte();
    for (int s = 0; s < kSockets; ++s) {
        if ((mask >> s) & 1) {
            chips[static_cast<std::size_t>(s)] = kind_of(s);
        }
    }
    const std::uint8_t layout = in.byte();
    const fs::path dir = root / (layout & 1 ? "a/b" : "eeprom");
    if (layout & 2) {
        write_file(dir, {1, 2, 3}); // a file where the folder should be
    } else if (layout & 4) {
        fs::create_directories(dir);
        for (int s = 0; s < kSockets; ++s) {
            const fs::path bank = dir / ("bank" + std::to_string(s) + ".bin");
            switch (in.byte() % 5) {
            case 0: // no file
                break;
            case 1:
            case 2: write_file(bank, file_bytes(in, kind_of(s).size)); break;
            case 3: fs::create_directory(bank); break;
            case 4: fs::create_symlink(root / "nowhere", bank); break;
            }
        }
    }
    const auto before = snapshot(dir);

    tolvenor::cli::BankFiles files;
    const auto opened = files.open(dir.string(), chips);
    if (!opened.ok()) {
        FUZZ_CHECK(one_line(opened.error()), "open refused with \"%s\"", opened.error().c_str());
        for (const auto &[name, bytes] : snapshot(dir)) {
            const auto it = before.find(name);
            // A new chip's file appears whole, under its own name, or not at all.
            FUZZ_CHECK(it != before.end() ? it->second == bytes
                                          : is_bank_size(name, bytes.size()) || name.ends_with(".new"),
                       "refused open changed %s", name.c_str());
        }
        return 0;
    }

    for (int s = 0; s < kSockets; ++s) {
        FUZZ_CHECK(files.has(s) == chips[static_cast<std::size_t>(s)].has_value(), "socket %d open: %d", s,
                   files.has(s));
        if (!files.has(s)) {
            continue;
        }
        const auto on_disk = read_file(files.path(s));
        const auto it = before.find(fs::path(files.path(s)).filename());
        const auto initial = files.initial(s);
        FUZZ_CHECK(on_disk.size() == kind_of(s).size && files.size(s) == on_disk.size() &&
                       std::equal(initial.begin(), initial.end(), on_disk.begin()),
                   "bank %d: %zu bytes on disk, not what open() read", s, on_disk.size());
        FUZZ_CHECK(it != before.end() ? it->second == on_disk
                                      : std::all_of(on_disk.begin(), on_disk.end(), [](auto b) { return b == 0xFF; }),
                   "bank %d changed by open()", s);
    }

    std::array<std::vector<std::uint8_t>, kSockets> expect;
    for (int s = 0; s < kSockets; ++s) {
        if (files.has(s)) {
            expect[static_cast<std::size_t>(s)] = read_file(files.path(s));
        }
    }
    while (!in.empty()) {
        const int s = in.byte() % kSockets;
        const std::uint16_t first = in.word();
        const auto bytes = in.bytes(in.byte() % 40);
        const auto written = files.write(s, first, bytes);
        if (!files.has(s)) {
            FUZZ_CHECK(written.ok(), "write to an empty socket said \"%s\"", written.error().c_str());
            continue;
        }
        const bool fits = first + bytes.size() <= kind_of(s).size;
        FUZZ_CHECK(fits == written.ok() && (written.ok() || one_line(written.error())), "write of %zu at %u: \"%s\"",
                   bytes.size(), first, written.error().c_str());
        if (fits) {
            std::copy(bytes.begin(), bytes.end(), expect[static_cast<std::size_t>(s)].begin() + first);
        }
    }
    for (int s = 0; s < kSockets; ++s) {
        if (files.has(s)) {
            FUZZ_CHECK(read_file(files.path(s)) == expect[static_cast<std::size_t>(s)], "bank %d after writes", s);
        }
    }
    return 0;
}
