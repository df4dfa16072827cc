// What the chips may hold, as far as the console has told the user: a
// confirmed write or erase fixes the bytes it names; a write or erase the
// console reported as failed may or may not have reached the chip (a page
// cut short, a write cycle that ends later), so it only adds a value each
// of its bytes may now hold. Nothing else may change a chip.
//
// The console addresses its own chip's range whatever the socket holds: a
// smaller chip takes each address modulo its size, a larger one keeps the
// bytes above that range as they were.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "tolvenor/devices/chip_kind.h"

class ShadowBanks {
public:
    static constexpr std::size_t kBanks = tolvenor::devices::kChipSockets;

    // `addresses`: how many addresses the console uses (0 .. addresses-1).
    explicit ShadowBanks(std::size_t addresses) : addresses_(addresses) {}
    std::size_t addresses() const { return addresses_; }

    // The bank's chip as it is now; its size is the chip's.
    void load(std::size_t bank, std::span<const std::uint8_t> contents);

    void confirmed_write(std::size_t bank, std::uint16_t address, std::uint8_t value);
    void failed_write(std::size_t bank, std::uint16_t address, std::uint8_t value);
    void confirmed_erase(std::size_t bank);
    void failed_erase(std::size_t bank);

    // `address` as the console names it.
    bool allows(std::size_t bank, std::uint16_t address, std::uint8_t value) const;
    // Empty when every byte of `actual` is allowed; else the first offence.
    std::string mismatch(std::size_t bank, std::span<const std::uint8_t> actual) const;

private:
    // Where the chip takes a console address.
    std::size_t cell(std::size_t bank, std::size_t address) const { return address & (expected_[bank].size() - 1); }

    std::size_t addresses_;
    std::array<std::vector<std::uint8_t>, kBanks> expected_{};
    std::array<std::unordered_map<std::size_t, std::bitset<256>>, kBanks> also_;
};
