// The chips' lasting contents: one image file per bank (bank0.bin ..
// bank7.bin, 8192 bytes each) in a folder. Every completed write cycle is
// written through at once with pwrite, so whatever the chip had committed is
// in the file even when the simulator is killed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "chip_list.h"

namespace tolvenor::cli {

class BankFiles {
public:
    static constexpr std::size_t kBankSize = 8192;

    BankFiles() = default;
    ~BankFiles();
    BankFiles(const BankFiles &) = delete;
    BankFiles &operator=(const BankFiles &) = delete;

    // Opens the files of the sockets in `chips`, creating the folder and any
    // missing file (all 0xFF). Every existing file is checked and locked
    // before anything is created, so a bad folder leaves nothing changed.
    // Returns a one-line reason on failure.
    std::optional<std::string> open(const std::string &dir, const ChipSet &chips);

    bool has(int socket) const { return fds_[static_cast<std::size_t>(socket)] >= 0; }
    // The bank's contents as read at open().
    std::span<const std::uint8_t, kBankSize> initial(int socket) const {
        return initial_[static_cast<std::size_t>(socket)];
    }
    // The bank's contents as the file holds them now (a chip that goes back
    // into its socket); a one-line reason when the file cannot be read.
    std::optional<std::string> read(int socket, std::span<std::uint8_t, kBankSize> out) const;
    // Writes `bytes` at `first`; a one-line reason when the file refused.
    std::optional<std::string> write(int socket, std::uint16_t first, std::span<const std::uint8_t> bytes);
    std::string path(int socket) const;

private:
    std::string dir_;
    std::array<int, devices::kChipSockets> fds_ = [] {
        std::array<int, devices::kChipSockets> none;
        none.fill(-1);
        return none;
    }();
    std::array<std::array<std::uint8_t, kBankSize>, devices::kChipSockets> initial_{};
};

} // namespace tolvenor::cli
