// Chip contents in files: raw binary (byte 0 of the file at the first
// address) or Intel HEX (addresses in the records), chosen by extension.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvenor::eeprom {

// Bytes from `origin` on; nullopt where nothing is known (a gap in a HEX
// file, a byte the board could not read).
struct Image {
    unsigned origin = 0;
    std::vector<std::optional<std::uint8_t>> bytes;
};

bool is_intel_hex_path(const std::string &path);

// Throws std::runtime_error with a one-line reason. `at` moves a binary
// file's first byte (or every HEX address) by that many bytes; everything
// must land inside `chip_size`.
Image load_image(const std::string &path, unsigned at, unsigned chip_size);
Image parse_intel_hex(const std::string &text, unsigned at, unsigned chip_size);

// Binary: unknown bytes are written as 0xFF (the caller lists them); HEX:
// left out. Written through a temporary file, so a failure leaves no half file.
void save_image(const std::string &path, const Image &image);
std::string format_intel_hex(const Image &image);

} // namespace tolvenor::eeprom
