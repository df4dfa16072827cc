// The chips' lasting contents: one image file per bank (bank0.bin ..
// bank7.bin, each the size of its socket's chip) in a folder. A file of any
// other size is refused, never cut or padded: it belongs to another kind of
// chip, or to nothing the bench wrote. Every completed write cycle is
// written through at once with pwrite, so whatever the chip had committed is
// in the file even when the simulator is killed.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "chip_list.h"
#include "result.h"

namespace tolvenor::cli {

class BankFiles {
public:
    BankFiles() = default;
    ~BankFiles();
    BankFiles(const BankFiles &) = delete;
    BankFiles &operator=(const BankFiles &) = delete;

    // Opens the files of the sockets in `chips`, creating the folder and any
    // missing file (all 0xFF, the size of the socket's chip). Every existing file is checked and locked
    // before anything is created, so a bad folder leaves nothing changed.
    // Fails with a one-line reason.
    Status open(const std::string &dir, const ChipSockets &chips);

    bool has(int socket) const { return fds_[static_cast<std::size_t>(socket)] >= 0; }
    // Bytes in the socket's file (0 when it has none).
    std::size_t size(int socket) const { return initial_[static_cast<std::size_t>(socket)].size(); }
    // The bank's contents as read at open().
    std::span<const std::uint8_t> initial(int socket) const { return initial_[static_cast<std::size_t>(socket)]; }
    // The bank's contents as the file holds them now (a chip that goes back
    // into its socket), into `out` of size(socket) bytes; fails with a one-line
    // reason when the file cannot be read.
    Status read(int socket, std::span<std::uint8_t> out) const;
    // Writes `bytes` at `first`; fails with a one-line reason when the file refused.
    Status write(int socket, std::uint16_t first, std::span<const std::uint8_t> bytes);
    std::string path(int socket) const;

private:
    std::string dir_;
    std::array<int, devices::kChipSockets> fds_ = [] {
        std::array<int, devices::kChipSockets> none;
        none.fill(-1);
        return none;
    }();
    std::array<std::vector<std::uint8_t>, devices::kChipSockets> initial_{};
};

} // namespace tolvenor::cli
