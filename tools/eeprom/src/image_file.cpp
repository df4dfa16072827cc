/*
 * Turns file contents into an Image and an Image back into file contents, as Intel HEX or raw
 * binary by the extension of the path. load_image reads the whole file, then either hands the text
 * to parse_intel_hex or checks the size itself and copies the bytes. Both ways refuse data that
 * would land outside the chip, so an Image they return with bytes in it lies inside chip_size.
 * Going out, image_content picks the format by the same extension test and returns the bytes
 * without touching the disk. Failures come back as support::Error with a one-line reason.
 */
#include "image_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <sys/stat.h>

#include "tolvenor/support/bytes_text.h"

namespace tolvenor::eeprom {

namespace {

std::string lower_extension(const std::string &path) {
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    // A dot before the last slash belongs to a folder name: "runs.hex/dump" has no extension,
    // while "runs/dump.HEX" gives "hex".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

} // namespace

bool is_intel_hex_path(const std::string &path) {
    const std::string ext = lower_extension(path);
    return ext == "hex" || ext == "ihex" || ext == "ihx";
}

// Collects data bytes in a map keyed by chip address, so records may come in any order, and builds
// the Image only once the whole text has passed. The first bad line ends the parse and nothing of
// the earlier lines is returned.
support::Result<Image> parse_intel_hex(const std::string &text, unsigned at, unsigned chip_size) {
    std::map<unsigned, std::uint8_t> bytes;
    std::istringstream in(text);
    std::string line;
    unsigned line_no = 0;
    // Stays in force for each data record until another address record replaces it. With upper at
    // 0x10000, a record offset of 0x0020 means 0x10020.
    unsigned upper = 0; // extended linear / segment address
    bool ended = false;
    while (std::getline(in, line)) {
        ++line_no;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        const std::string where = "line " + std::to_string(line_no);
        if (ended) {
            return support::Error{where + ": records after the end-of-file record"};
        }
        // The shortest record is the colon and five bytes of two digits each, 11 characters. Whole
        // bytes after a colon make the length odd, so an even one has lost or gained a digit.
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) {
            return support::Error{where + ": not an Intel HEX record"};
        }
        std::vector<std::uint8_t> rec;
        for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
            const int hi = support::hex_digit_value(line[i]);
            const int lo = support::hex_digit_value(line[i + 1]);
            if (hi < 0 || lo < 0) {
                return support::Error{where + ": not a hexadecimal digit"};
            }
            rec.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        }
        const unsigned length = rec[0];
        // The count covers the data only; the other five bytes are the count itself, two of
        // address, the type and the checksum. This must hold before the data loop indexes rec by
        // length.
        if (rec.size() != length + 5u) {
            return support::Error{where + ": record length does not match its count"};
        }
        unsigned sum = 0;
        for (auto b : rec) {
            sum += b;
        }
        // The sum includes the record's own checksum byte, which makes a good record come to 0
        // modulo 256. For ":00000001FF" that is 0x01 + 0xFF = 0x100.
        if ((sum & 0xFFU) != 0) {
            return support::Error{where + ": checksum wrong"};
        }
        const unsigned offset = (unsigned{rec[1]} << 8) | rec[2];
        switch (rec[3]) {
        case 0x00:
            for (unsigned i = 0; i < length; ++i) {
                const unsigned long address = static_cast<unsigned long>(upper) + offset + i + at;
                if (address >= chip_size) {
                    return support::Error{where + ": address " + std::to_string(address) + " is beyond the chip (" +
                                          std::to_string(chip_size) + " bytes)"};
                }
                // emplace leaves an existing entry alone and says so; a repeated address is
                // refused even when both values agree.
                if (!bytes.emplace(static_cast<unsigned>(address), rec[4 + i]).second) {
                    return support::Error{where + ": address " + std::to_string(address) + " given twice"};
                }
            }
            break;
        case 0x01: ended = true; break;
        case 0x02: upper = ((unsigned{rec[4]} << 8) | rec[5]) << 4; break;
        case 0x04: upper = ((unsigned{rec[4]} << 8) | rec[5]) << 16; break;
        case 0x03:
        case 0x05: break; // start addresses mean nothing to a chip
        default: return support::Error{where + ": unknown record type"};
        }
    }
    // A file cut off between two records has only good lines, so the absent end record is the one
    // sign of it.
    if (!ended) {
        return support::Error{"no end-of-file record"};
    }
    Image image;
    // Not an error here: load_image turns an image without bytes into one, with the path in the
    // reason.
    if (bytes.empty()) {
        return image;
    }
    // The map is sorted, so its first and last keys bound the image. Data at 0x10 and 0x13 alone
    // gives origin 0x10 and four entries, the middle two nullopt.
    image.origin = bytes.begin()->first;
    image.bytes.resize(bytes.rbegin()->first - image.origin + 1);
    for (const auto &[a, v] : bytes) {
        image.bytes[a - image.origin] = v;
    }
    return image;
}

support::Result<Image> load_image(const std::string &path, unsigned at, unsigned chip_size) {
    struct stat st {};
    // Opening a folder for reading can succeed on Linux, so it is ruled out first. When stat
    // itself fails, the open below reports the reason.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return support::Error{"cannot read " + path + ": it is a folder"};
    }
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        return support::Error{"cannot read " + path + ": " + std::strerror(errno)};
    }
    const std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) {
        return support::Error{"cannot read " + path};
    }
    if (is_intel_hex_path(path)) {
        auto image = parse_intel_hex(content, at, chip_size);
        if (!image) {
            return support::Error{path + ": " + image.error()};
        }
        if (image->bytes.empty()) {
            return support::Error{path + ": no data records: nothing to write or compare"};
        }
        return image;
    }
    if (content.empty()) {
        return support::Error{path + " is empty"};
    }
    // The first test keeps chip_size - at from wrapping below zero. With a chip of 32768 bytes and
    // at 32760, 8 bytes fit and 9 do not.
    if (at >= chip_size || content.size() > chip_size - at) {
        if (at == 0) {
            return support::Error{path + " (" + std::to_string(content.size()) + " bytes) is larger than the chip (" +
                                  std::to_string(chip_size) + " bytes): it does not fit"};
        }
        return support::Error{path + " (" + std::to_string(content.size()) + " bytes) does not fit the chip from " +
                              std::to_string(at) + " (" + std::to_string(chip_size) + " bytes)"};
    }
    Image image;
    image.origin = at;
    for (char c : content) {
        image.bytes.emplace_back(static_cast<std::uint8_t>(c));
    }
    return image;
}

std::string format_intel_hex(const Image &image) {
    std::string out;
    char buf[16];
    auto record = [&](unsigned address, unsigned type, const std::vector<std::uint8_t> &data) {
        unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
        std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address & 0xFFFF, type);
        out += buf;
        for (auto b : data) {
            std::snprintf(buf, sizeof buf, "%02X", b);
            out += buf;
            sum += b;
        }
        // The two's complement of the sum, so that the whole record adds up to 0 modulo 256. The
        // outer mask turns 0x100 into 00 when the sum is already a multiple of 256.
        std::snprintf(buf, sizeof buf, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        out += buf;
    };
    // Runs of known bytes, at most 16 to a record and never across a 16-byte boundary.
    std::vector<std::uint8_t> run;
    unsigned run_at = 0;
    // Goes one step past the last byte: that step counts as unknown and writes out the run still
    // open.
    for (std::size_t i = 0; i <= image.bytes.size(); ++i) {
        const unsigned address = image.origin + static_cast<unsigned>(i);
        const bool known = i < image.bytes.size() && image.bytes[i].has_value();
        // Flushes before the current byte is added, so that byte starts the next record. Twenty
        // known bytes from 0x0A give a record of 6 at 0x0A and one of 14 at 0x10.
        if (!run.empty() && (!known || address % 16 == 0)) {
            record(run_at, 0, run);
            run.clear();
        }
        if (known) {
            if (run.empty()) {
                run_at = address;
            }
            run.push_back(*image.bytes[i]);
        }
    }
    record(0, 1, {});
    return out;
}

// A binary file does not carry the origin: to land at the same addresses again it must be loaded
// with `at` equal to image.origin. HEX records hold the addresses themselves and must be loaded
// with `at` 0.
std::string image_content(const std::string &path, const Image &image) {
    if (is_intel_hex_path(path)) {
        return format_intel_hex(image);
    }
    std::string content;
    for (const auto &b : image.bytes) {
        content += static_cast<char>(b.value_or(0xFF));
    }
    return content;
}

} // namespace tolvenor::eeprom
