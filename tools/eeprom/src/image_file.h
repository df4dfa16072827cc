// Chip contents in files: raw binary (byte 0 of the file at the first
// address) or Intel HEX (addresses in the records), chosen by extension.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tolvenor/support/result.h"

namespace tolvenor::eeprom {

// Bytes from `origin` on; nullopt where nothing is known (a gap in a HEX
// file, a byte the board could not read).
struct Image {
    unsigned origin = 0;
    std::vector<std::optional<std::uint8_t>> bytes;
};

bool is_intel_hex_path(const std::string &path);

// The bytes, or a one-line reason. `at` moves a binary file's first byte (or
// every HEX address) by that many bytes; everything must land inside
// `chip_size`, which the reason names when it does not.
support::Result<Image> load_image(const std::string &path, unsigned at, unsigned chip_size);
support::Result<Image> parse_intel_hex(const std::string &text, unsigned at, unsigned chip_size);

// The file's bytes, by the extension of `path`. Binary: unknown bytes are
// 0xFF (the caller lists them); HEX: left out.
std::string image_content(const std::string &path, const Image &image);
std::string format_intel_hex(const Image &image);

} // namespace tolvenor::eeprom
