#include "shadow_banks.h"

#include <algorithm>

void ShadowBanks::load(std::size_t bank, std::span<const std::uint8_t, kSize> contents) {
    std::copy(contents.begin(), contents.end(), expected_[bank].begin());
    also_[bank].clear();
}

void ShadowBanks::confirmed_write(std::size_t bank, std::uint16_t address, std::uint8_t value) {
    expected_[bank][address] = value;
    also_[bank].erase(address);
}

void ShadowBanks::failed_write(std::size_t bank, std::uint16_t address, std::uint8_t value) {
    also_[bank][address].set(value);
}

void ShadowBanks::confirmed_erase(std::size_t bank) {
    expected_[bank].fill(0xFF);
    also_[bank].clear();
}

void ShadowBanks::failed_erase(std::size_t bank) {
    for (std::size_t a = 0; a < kSize; ++a) {
        also_[bank][static_cast<std::uint16_t>(a)].set(0xFF);
    }
}

bool ShadowBanks::allows(std::size_t bank, std::uint16_t address, std::uint8_t value) const {
    if (expected_[bank][address] == value) {
        return true;
    }
    const auto it = also_[bank].find(address);
    return it != also_[bank].end() && it->second.test(value);
}

std::string ShadowBanks::mismatch(std::size_t bank, std::span<const std::uint8_t, kSize> actual) const {
    if (std::equal(actual.begin(), actual.end(), expected_[bank].begin())) {
        return {};
    }
    for (std::size_t a = 0; a < kSize; ++a) {
        if (!allows(bank, static_cast<std::uint16_t>(a), actual[a])) {
            return "bank " + std::to_string(bank) + " address " + std::to_string(a) + " holds " +
                   std::to_string(actual[a]) + ", expected " + std::to_string(expected_[bank][a]);
        }
    }
    return {};
}
