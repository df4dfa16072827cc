/*
 * Ties each socket that holds a chip to an open, locked image file and moves bytes between the
 * two. open() fills fds_ and initial_ together, first from files that exist, then from new ones it
 * creates; read() and write() go through the same descriptors until the destructor closes them. A
 * descriptor of -1 marks a socket with no file. initial_ stays as open() left it, write() does not
 * touch it, so the present contents come from read() alone, while size() rests on initial_.
 */
#include "bank_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvenor::cli {

namespace {

std::string sys_error() { return std::strerror(errno); }

// Whole-buffer pwrite/pread, retried over short transfers and EINTR.
bool pwrite_all(int fd, const std::uint8_t *p, std::size_t n, off_t at) {
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, at);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 counts as failure too: n would not shrink and the loop would never end.
        // After a short transfer, say 4096 of 8192 bytes, pointer and offset both move on by 4096
        // and the next turn asks for the other 4096.
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        at += w;
    }
    return true;
}

bool pread_all(int fd, std::uint8_t *p, std::size_t n) {
    off_t at = 0;
    while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, at);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        // 0 means the file ended before n bytes were read; failing here keeps a partly filled
        // buffer from passing as a whole image.
        if (r <= 0) {
            return false;
        }
        p += r;
        n -= static_cast<std::size_t>(r);
        at += r;
    }
    return true;
}

// Says which kind the file would fit, when it fits one.
std::string size_mismatch(const std::string &path, int socket, const devices::ChipKind &kind, off_t size) {
    std::string why = "EEPROM file " + path + " has " + std::to_string(size) + " bytes, expected " +
                      std::to_string(kind.size) + " for the " + std::string(kind.name) + " in socket " +
                      std::to_string(socket);
    // Looks for a kind of exactly this size; the first match in the table is the one the hint
    // names.
    for (const auto &other : devices::kChipKinds) {
        if (static_cast<off_t>(other.size) == size) {
            return why + " (the file is a " + std::string(other.name) + "'s: give --chips " + std::to_string(socket) +
                   "=" + std::string(other.name) + ", or move the file away)";
        }
    }
    return why;
}

} // namespace

// Closing a descriptor also drops the flock that open() took on it, which lets another run use the
// file.
BankFiles::~BankFiles() {
    for (int fd : fds_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

std::string BankFiles::path(int socket) const { return dir_ + "/bank" + std::to_string(socket) + ".bin"; }

// Expects a fresh object, as entries of fds_ are assigned without closing what they held. It stops
// at the first failure; descriptors stored by then stay in fds_ for the destructor to close.
Status BankFiles::open(const std::string &dir, const ChipSockets &chips) {
    dir_ = dir;
    std::error_code ec;
    // A folder that does not exist passes: each file in it then counts as missing, and the folder
    // is made before the second pass.
    if (std::filesystem::exists(dir, ec) && !std::filesystem::is_directory(dir, ec)) {
        return Error{"--eeprom-dir " + dir + " is not a folder"};
    }

    // First pass: existing files only, checked and locked; nothing created.
    std::array<bool, devices::kChipSockets> missing{};
    for (int s = 0; s < devices::kChipSockets; ++s) {
        const auto &kind = chips[static_cast<std::size_t>(s)];
        if (!kind.has_value()) {
            continue;
        }
        const std::string p = path(s);
        const int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            // ENOENT covers a missing file and a missing folder alike. Any other reason, such as
            // denied permission, ends the call, since a file may well be there.
            if (errno == ENOENT) {
                missing[static_cast<std::size_t>(s)] = true;
                continue;
            }
            return Error{"cannot open EEPROM file " + p + ": " + sys_error()};
        }
        // Stored before the checks, so that each error return below leaves the descriptor where
        // the destructor finds it.
        fds_[static_cast<std::size_t>(s)] = fd;
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            return Error{"cannot read EEPROM file " + p + ": " + sys_error()};
        }
        if (!S_ISREG(st.st_mode)) {
            return Error{"EEPROM file " + p + " is not a regular file"};
        }
        if (st.st_size != static_cast<off_t>(kind->size)) {
            return Error{size_mismatch(p, s, *kind, st.st_size)};
        }
        // LOCK_NB fails at once instead of waiting for the other holder. The contents are read
        // only after this, so no run that honours the lock is writing them meanwhile.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            return Error{"EEPROM file " + p + " is in use by another tolvenor-sim"};
        }
        auto &image = initial_[static_cast<std::size_t>(s)];
        image.resize(kind->size);
        if (!pread_all(fd, image.data(), image.size())) {
            return Error{"cannot read EEPROM file " + p + ": " + sys_error()};
        }
    }

    // Second pass: new chips, erased (all 0xFF) like a chip fresh from the reel.
    std::filesystem::create_directories(dir, ec);
    // create_directories sets ec afresh, so nothing left from the exists() check counts here, and
    // a folder that is already there is no error.
    if (ec) {
        return Error{"cannot create --eeprom-dir " + dir + ": " + ec.message()};
    }
    for (int s = 0; s < devices::kChipSockets; ++s) {
        if (!missing[static_cast<std::size_t>(s)]) {
            continue;
        }
        // Filled under a temporary name and then renamed, so a run killed
        // here never leaves a short file behind.
        const std::string p = path(s);
        const std::string tmp = p + ".new";
        // O_TRUNC empties a temporary file left by a run that was killed before its rename.
        const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            return Error{"cannot create EEPROM file " + tmp + ": " + sys_error()};
        }
        fds_[static_cast<std::size_t>(s)] = fd;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            return Error{"EEPROM file " + tmp + " is in use by another tolvenor-sim"};
        }
        auto &image = initial_[static_cast<std::size_t>(s)];
        image.assign(chips[static_cast<std::size_t>(s)]->size, 0xFF);
        if (!pwrite_all(fd, image.data(), image.size(), 0)) {
            return Error{"cannot write EEPROM file " + tmp + ": " + sys_error()};
        }
        // Descriptor and lock belong to the open file, not to its name, so both carry over the
        // rename: the file is already locked when it appears under its final name, and fds_ needs
        // no reopening.
        if (::rename(tmp.c_str(), p.c_str()) != 0) {
            return Error{"cannot create EEPROM file " + p + ": " + sys_error()};
        }
    }
    return {};
}

Status BankFiles::read(int socket, std::span<std::uint8_t> out) const {
    // The order matters: has() keeps a descriptor of -1 away from pread, and the exact length test
    // means `out` is filled whole or the call fails.
    if (!has(socket) || out.size() != size(socket) ||
        !pread_all(fds_[static_cast<std::size_t>(socket)], out.data(), out.size())) {
        return Error{"cannot read " + path(socket)};
    }
    return {};
}

Status BankFiles::write(int socket, std::uint16_t first, std::span<const std::uint8_t> bytes) {
    const int fd = fds_[static_cast<std::size_t>(socket)];
    // A write to a socket without a file is dropped and reported as success, so callers need not
    // ask has() first.
    if (fd < 0) {
        return {};
    }
    // The sum is taken in size_t and cannot wrap at 16 bits. For an 8192-byte image, 4 bytes at
    // 8190 would end at 8194 and are refused; written, they would lengthen the file, and the next
    // open() would reject its size.
    if (first + bytes.size() > size(socket) || !pwrite_all(fd, bytes.data(), bytes.size(), first)) {
        return Error{"cannot write EEPROM file " + path(socket) + ": " + sys_error()};
    }
    return {};
}

} // namespace tolvenor::cli
