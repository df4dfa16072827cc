// Reads a fuzz input front to back, one field at a time; past the end every
// field reads as zero, so any input decodes to some run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    bool empty() const { return pos_ >= data_.size(); }
    std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    // Up to `max` bytes, fewer when the input ends first.
    std::span<const std::uint8_t> bytes(std::size_t max) {
        const std::size_t n = empty() ? 0 : std::min(max, data_.size() - pos_);
        const auto out = data_.subspan(pos_, n);
        pos_ += n;
        return out;
    }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};
