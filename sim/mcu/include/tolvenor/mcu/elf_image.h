// A firmware image as the processor sees it: the bytes of its loadable
// segments at their physical (load) addresses, and its symbol table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenor::mcu {

struct ElfSegment {
    std::uint32_t address = 0; // physical address: where the bytes sit at reset
    std::vector<std::uint8_t> bytes;
};

struct ElfSymbol {
    std::string name;
    std::uint32_t address = 0; // Thumb bit cleared
    std::uint32_t size = 0;
    bool function = false;
};

class ElfImage {
public:
    // Throws std::runtime_error with a one-line reason when the file is
    // missing, unreadable or not a 32-bit little-endian ARM executable.
    static ElfImage load(const std::string &path);
    // An image put together in memory (tests of the machine core).
    static ElfImage from_parts(std::vector<ElfSegment> segments, std::vector<ElfSymbol> symbols) {
        ElfImage image;
        image.segments_ = std::move(segments);
        image.symbols_ = std::move(symbols);
        return image;
    }

    const std::vector<ElfSegment> &segments() const { return segments_; }
    const std::vector<ElfSymbol> &symbols() const { return symbols_; }
    std::optional<ElfSymbol> symbol(std::string_view name) const;
    std::uint32_t entry() const { return entry_; }

private:
    std::vector<ElfSegment> segments_;
    std::vector<ElfSymbol> symbols_;
    std::uint32_t entry_ = 0;
};

} // namespace tolvenor::mcu
