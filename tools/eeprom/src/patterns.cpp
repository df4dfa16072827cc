/*
 * Makes the bytes an EEPROM test writes and judges from what is read back whether the chip is
 * smaller than the range. The name table kNames serves parsing, listing and the default order
 * alike. pattern_byte depends only on pattern, address and seed, so expected contents can be
 * worked out again at any time. find_wraparound compares reads before and after known writes,
 * while find_repeat needs only one read; both try sizes that are powers of two, from 32 upwards.
 */
#include "patterns.h"

#include <array>

#include "tolvenor/devices/chip_kind.h"

namespace tolvenor::eeprom {

namespace {
// Every pattern, in the default order of a test.
constexpr std::array<std::pair<Pattern, std::string_view>, 5> kNames{{
    {Pattern::Erase, "erase"},
    {Pattern::Zeros, "zeros"},
    {Pattern::Checker, "checker"},
    {Pattern::Address, "address"},
    {Pattern::Random, "random"},
}};

// splitmix64: the same bytes for the same seed on every machine.
std::uint64_t mix(std::uint64_t x) {
    // The unsigned arithmetic is meant to wrap at 64 bits, which the language defines.
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}
} // namespace

std::string_view pattern_name(Pattern p) {
    for (const auto &[k, n] : kNames) {
        if (k == p) {
            return n;
        }
    }
    return "?";
}

std::string pattern_list() {
    std::string out;
    for (const auto &[k, n] : kNames) {
        out += (out.empty() ? "" : ",") + std::string(n);
    }
    return out;
}

std::optional<Pattern> parse_pattern(std::string_view name) {
    for (const auto &[k, n] : kNames) {
        if (n == name) {
            return k;
        }
    }
    return std::nullopt;
}

std::optional<std::vector<Pattern>> parse_patterns(std::string_view list, std::string &error) {
    std::vector<Pattern> out;
    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        // An empty name is unknown, so ",erase" and "erase,,zeros" fail. One comma at the end
        // passes, since nothing is left to read after it. A name given twice is kept twice.
        const auto p = parse_pattern(name);
        if (!p) {
            error = "unknown pattern '" + std::string(name) + "' (" + pattern_list() + ")";
            return std::nullopt;
        }
        out.push_back(*p);
        if (comma == std::string_view::npos) {
            break;
        }
        list.remove_prefix(comma + 1);
    }
    if (out.empty()) {
        error = "no pattern given";
        return std::nullopt;
    }
    return out;
}

std::vector<Pattern> default_patterns() {
    std::vector<Pattern> all;
    for (const auto &[k, n] : kNames) {
        all.push_back(k);
    }
    return all;
}

std::uint8_t pattern_byte(Pattern p, unsigned address, std::uint64_t seed) {
    switch (p) {
    case Pattern::Erase: return 0xFF;
    case Pattern::Zeros: return 0x00;
    case Pattern::Checker: return (address % 2 == 0) ? 0x55 : 0xAA;
    // Address 0x0123 gives 0x23 XOR 0x01 = 0x22, so the same low byte differs from one 256-byte
    // page to the next.
    case Pattern::Address: return static_cast<std::uint8_t>((address & 0xFF) ^ (address >> 8));
    // Each seed has its own block of 65536 inputs, so neighbouring seeds do not share inputs for
    // addresses below that. The top byte of the mixed number is used.
    case Pattern::Random: return static_cast<std::uint8_t>(mix(seed * 0x10000ULL + address) >> 56);
    }
    return 0xFF;
}

std::vector<std::uint8_t> pattern_bytes(Pattern p, const Range &r, std::uint64_t seed) {
    std::vector<std::uint8_t> out;
    out.reserve(r.size());
    // Both ends of the range are included.
    for (unsigned a = r.first; a <= r.last; ++a) {
        out.push_back(pattern_byte(p, a, seed));
    }
    return out;
}

// Plays the pass on an imagined chip of each size and compares the outcome with the read. before
// and after need one entry for each address of the range, and every write must lie inside it.
std::optional<unsigned> find_wraparound(const Range &r, const std::vector<std::optional<std::uint8_t>> &before,
                                        const std::vector<std::pair<unsigned, std::uint8_t>> &writes,
                                        const std::vector<std::optional<std::uint8_t>> &after) {
    for (unsigned size = 32; size <= 4096; size *= 2) {
        if (r.last < size) {
            continue; // nothing in the range reaches past such a chip
        }
        // The small chip's cells as the range showed them before, then the writes landing on them.
        std::vector<std::optional<std::uint8_t>> cell(size);
        for (unsigned a = r.first; a <= r.last; ++a) {
            // For size 32, addresses 5 and 37 share cell 5; the later one in the range stays.
            cell[a % size] = before[a - r.first];
        }
        for (const auto &[a, v] : writes) {
            // The writes are played in their order, so the last one to reach a cell wins, as on a
            // real chip.
            cell[a % size] = v;
        }
        bool explains = true;
        bool differs_from_written = false;
        for (unsigned a = r.first; a <= r.last && explains; ++a) {
            const auto &got = after[a - r.first];
            // An unread byte, or a cell whose content is unknown, rules the size out: a guess is
            // not enough.
            if (!got || !cell[a % size] || *got != *cell[a % size]) {
                explains = false;
            }
        }
        if (!explains) {
            continue;
        }
        // Only a wrap-around if some address did not keep its own write.
        std::vector<std::optional<std::uint8_t>> own(before);
        for (const auto &[a, v] : writes) {
            own[a - r.first] = v;
        }
        // If every address holds its own write, nothing wrapped. All zeros written and read back,
        // for instance, would fit every size, and this test keeps them from being reported.
        for (std::size_t i = 0; i < own.size(); ++i) {
            if (own[i] != after[i]) {
                differs_from_written = true;
            }
        }
        if (differs_from_written) {
            return size;
        }
    }
    return std::nullopt;
}

} // namespace tolvenor::eeprom

namespace tolvenor::eeprom {

std::optional<unsigned> find_repeat(const Range &r, const std::vector<std::optional<std::uint8_t>> &cells,
                                    unsigned chip_size) {
    auto periodic = [&](unsigned from, unsigned to, unsigned period) {
        for (unsigned a = from + period; a <= to; ++a) {
            const auto &x = cells[a - r.first];
            const auto &y = cells[a - period - r.first];
            // Unread cells are skipped, so they never speak against a period.
            if (x && y && *x != *y) {
                return false;
            }
        }
        return true;
    };
    for (unsigned size = 32; size < chip_size; size *= 2) {
        // At least two whole periods must be in the range: a repeat every 2048 bytes needs 4096
        // bytes read.
        if (r.size() < 2 * size || !periodic(r.first, r.last, size)) {
            continue;
        }
        // Contents that repeat within 32 bytes (a checker, an erased chip)
        // repeat whatever the chip's size: they tell nothing.
        if (size == 32 && periodic(r.first, r.first + size - 1, 16)) {
            return std::nullopt;
        }
        // Sizes are tried in rising order, so this is the smallest period that fits.
        return size;
    }
    return std::nullopt;
}

std::string chip_hint(unsigned size) {
    for (const auto &k : devices::kChipKinds) {
        // Only kinds with two address bytes are suggested, and the first of that size is taken.
        if (k.size == size && k.address_bytes == 2) {
            return " (a " + std::string(k.name) + "? give --chip " + std::string(k.name) + ")";
        }
    }
    return "";
}

std::string repeat_text(unsigned size) {
    return "the bytes repeat every " + std::to_string(size) + ": the chip answers for " + std::to_string(size) +
           " bytes and its addresses wrap around" + chip_hint(size);
}

} // namespace tolvenor::eeprom
