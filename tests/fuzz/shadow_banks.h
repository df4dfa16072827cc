// What the chips may hold, as far as the console has told the user: a
// confirmed write or erase fixes the bytes it names; a write or erase the
// console reported as failed may or may not have reached the chip (a page
// cut short, a write cycle that ends later), so it only adds a value each
// of its bytes may now hold. Nothing else may change a chip.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

class ShadowBanks {
public:
    static constexpr std::size_t kBanks = 8;
    static constexpr std::size_t kSize = 8192;

    void load(std::size_t bank, std::span<const std::uint8_t, kSize> contents);

    void confirmed_write(std::size_t bank, std::uint16_t address, std::uint8_t value);
    void failed_write(std::size_t bank, std::uint16_t address, std::uint8_t value);
    void confirmed_erase(std::size_t bank);
    void failed_erase(std::size_t bank);

    bool allows(std::size_t bank, std::uint16_t address, std::uint8_t value) const;
    // Empty when every byte of `actual` is allowed; else the first offence.
    std::string mismatch(std::size_t bank, std::span<const std::uint8_t, kSize> actual) const;

private:
    std::array<std::array<std::uint8_t, kSize>, kBanks> expected_{};
    std::array<std::unordered_map<std::uint16_t, std::bitset<256>>, kBanks> also_;
};
