/*
 * Tracks for each bank one expected value per chip cell, plus a sparse set of other values that
 * failed operations may have left there. load() has to come first, because it sets the size that
 * cell() masks with. Confirmed operations settle a cell and drop its alternatives, while failed
 * ones only add to them. allows() and mismatch() accept either kind of value.
 */
#include "shadow_banks.h"

#include <algorithm>

void ShadowBanks::load(std::size_t bank, std::span<const std::uint8_t> contents) {
    expected_[bank].assign(contents.begin(), contents.end());
    also_[bank].clear();
}

void ShadowBanks::confirmed_write(std::size_t bank, std::uint16_t address, std::uint8_t value) {
    expected_[bank][cell(bank, address)] = value;
    also_[bank].erase(cell(bank, address));
}

void ShadowBanks::failed_write(std::size_t bank, std::uint16_t address, std::uint8_t value) {
    also_[bank][cell(bank, address)].set(value);
}

void ShadowBanks::confirmed_erase(std::size_t bank) {
    // A chip smaller than the console's range has its cells visited more than once, with the same
    // result; the upper cells of a larger one are not reached.
    for (std::size_t a = 0; a < addresses_; ++a) {
        expected_[bank][cell(bank, a)] = 0xFF;
        also_[bank].erase(cell(bank, a));
    }
}

void ShadowBanks::failed_erase(std::size_t bank) {
    for (std::size_t a = 0; a < addresses_; ++a) {
        also_[bank][cell(bank, a)].set(0xFF);
    }
}

bool ShadowBanks::allows(std::size_t bank, std::uint16_t address, std::uint8_t value) const {
    const std::size_t c = cell(bank, address);
    if (expected_[bank][c] == value) {
        return true;
    }
    const auto it = also_[bank].find(c);
    return it != also_[bank].end() && it->second.test(value);
}

std::string ShadowBanks::mismatch(std::size_t bank, std::span<const std::uint8_t> actual) const {
    const auto &expected = expected_[bank];
    if (actual.size() != expected.size()) {
        return "bank " + std::to_string(bank) + " holds " + std::to_string(actual.size()) + " bytes, expected " +
               std::to_string(expected.size());
    }
    if (std::equal(actual.begin(), actual.end(), expected.begin())) {
        return {};
    }
    for (std::size_t a = 0; a < actual.size(); ++a) {
        // The index is already the chip's own cell, so it is looked up unmasked.
        const auto it = also_[bank].find(a);
        if (actual[a] != expected[a] && (it == also_[bank].end() || !it->second.test(actual[a]))) {
            return "bank " + std::to_string(bank) + " address " + std::to_string(a) + " holds " +
                   std::to_string(actual[a]) + ", expected " + std::to_string(expected[a]);
        }
    }
    return {};
}
