#include "tolvenor/devices/eeprom24.h"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>

namespace tolvenor::devices {

namespace {
constexpr std::uint8_t kErased = 0xFF;
constexpr std::uint8_t kReleased = 0xFF; // SDA left high: what the master reads
} // namespace

Eeprom24::Eeprom24(EventQueue &clock, std::uint8_t pins, Nanos write_cycle, const ChipKind &kind)
    : clock_(clock), pins_(static_cast<std::uint8_t>(pins & 7)), write_cycle_(write_cycle), kind_(kind),
      memory_(kind.size, kErased) {
    // A size or page the masks cannot express would corrupt the array.
    const auto power_of_two = [](std::size_t n) { return n != 0 && (n & (n - 1)) == 0; };
    if (!power_of_two(kind.size) || kind.size > 65536 || !power_of_two(kind.page_size) ||
        kind.page_size > std::min(kind.size, kMaxPageSize) || kind.address_bytes < 1 || kind.address_bytes > 2 ||
        kind.block_bits() > 3) {
        throw std::invalid_argument("EEPROM kind " + std::string(kind.name) + ": not a geometry a 24-series part has");
    }
}

Eeprom24::~Eeprom24() {
    if (cycle_active_ && cycle_event_ != 0) {
        clock_.cancel(cycle_event_);
    }
}

std::uint16_t Eeprom24::address_mask() const { return static_cast<std::uint16_t>(kind_.size - 1); }
std::size_t Eeprom24::page_bytes() const { return kind_.page_size; }
std::uint16_t Eeprom24::page_mask() const { return static_cast<std::uint16_t>(address_mask() & ~(page_bytes() - 1)); }
std::uint16_t Eeprom24::offset_mask() const { return static_cast<std::uint16_t>(page_bytes() - 1); }

bool Eeprom24::in_write_cycle() const { return cycle_active_ && clock_.now() < cycle_end_; }

void Eeprom24::load(std::span<const std::uint8_t> image, std::size_t offset) {
    if (offset > memory_.size() || image.size() > memory_.size() - offset) {
        throw std::out_of_range("EEPROM image does not fit in the " + std::to_string(memory_.size()) + " bytes of a " +
                                std::string(kind_.name));
    }
    std::copy(image.begin(), image.end(), memory_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void Eeprom24::on_start() {
    // A START or repeated START ends whatever this chip was doing on the bus;
    // bytes sent into the page buffer without their STOP are dropped.
    transfer_.end();
}

bool Eeprom24::on_address(std::uint8_t target, bool read) {
    // A random read names the chip twice (before and after its repeated
    // START): one transfer.
    if (!transfer_counted_) {
        transfer_counted_ = true;
        ++addressed_count_;
        addressed_(addressed_count_);
    }
    // The cycle's end is also checked here so that the answer depends only on
    // the time, not on whether the clock's event has been run yet.
    finish_cycle_if_due();
    transfer_.end();
    if (cycle_active_) {
        ++stats_.nacks;
        return false;
    }
    transfer_.phase = read ? Phase::Reading : kind_.address_bytes == 2 ? Phase::AddressHigh : Phase::AddressLow;
    // A one-byte part takes the address bits above its first 256 bytes from
    // the device address it was called by.
    if (kind_.address_bytes == 1) {
        transfer_.address_high = static_cast<std::uint8_t>(target - address());
    }
    return true;
}

bool Eeprom24::on_write(std::uint8_t byte) {
    switch (transfer_.phase) {
    case Phase::AddressHigh:
        transfer_.address_high = byte;
        transfer_.phase = Phase::AddressLow;
        break;
    case Phase::AddressLow: {
        // Address bits above the part's size are "don't care": a 24C32
        // takes 0x1000 as 0x0000.
        counter_ = static_cast<std::uint16_t>(((transfer_.address_high << 8) | byte) & address_mask());
        transfer_.write = PageWrite{};
        transfer_.write.page = counter_ & page_mask();
        transfer_.phase = Phase::Data;
        break;
    }
    case Phase::Data: {
        if (refuse_data_) {
            // The byte is not taken; the master must end the transfer.
            refuse_data_ = false;
            transfer_.phase = Phase::Idle;
            return false;
        }
        // Data bytes roll over inside the page: past its last byte the
        // counter returns to the page's first, so later bytes win.
        const auto offset = static_cast<std::size_t>(counter_ & offset_mask());
        transfer_.write.bytes[offset] = byte;
        transfer_.write.written[offset] = true;
        ++transfer_.write.count;
        counter_ = static_cast<std::uint16_t>(transfer_.write.page | ((counter_ + 1) & offset_mask()));
        break;
    }
    default: return false; // not addressed for writing
    }
    ++transfer_.bytes;
    return true;
}

std::uint8_t Eeprom24::on_read() {
    if (transfer_.phase != Phase::Reading) {
        return kReleased;
    }
    // Reads run on through page boundaries and wrap at the end of memory.
    const std::uint8_t byte = memory_[counter_];
    counter_ = static_cast<std::uint16_t>((counter_ + 1) & address_mask());
    ++transfer_.bytes;
    ++stats_.reads;
    return byte;
}

void Eeprom24::on_master_ack(bool ack) {
    if (!ack && transfer_.phase == Phase::Reading) {
        transfer_.phase = Phase::ReadEnded;
    }
}

// Acknowledged after a byte it sent, the chip shifts out the next one at
// once, whether the master clocks it or not.
std::optional<std::uint8_t> Eeprom24::driving() const {
    if (transfer_.phase != Phase::Reading || transfer_.bytes == 0) {
        return std::nullopt;
    }
    return memory_[counter_];
}

void Eeprom24::on_stop() {
    transfer_counted_ = false;
    const Phase ended = transfer_.phase;
    const bool address_only =
        (ended == Phase::AddressHigh || ended == Phase::AddressLow || ended == Phase::Reading) && transfer_.bytes == 0;
    transfer_.end();
    if (address_only) {
        ++stats_.probes;
    } else if (ended == Phase::Data && transfer_.write.count > 0) {
        // STOP right after an acknowledged data byte: the only way a write
        // reaches the array.
        commit(transfer_.write);
    }
}

void Eeprom24::commit(const PageWrite &write) {
    if (write.count == 1) {
        ++stats_.byte_writes;
    } else {
        ++stats_.page_writes;
    }
    cycle_write_ = write;
    cycle_active_ = true;
    cycle_started_();
    if (never_ready_) {
        cycle_end_ = ~Nanos{0};
        cycle_event_ = 0;
        return;
    }
    cycle_end_ = clock_.now() + write_cycle_;
    if (write_cycle_ == 0) {
        finish_cycle();
        return;
    }
    cycle_event_ = clock_.schedule_at(cycle_end_, [this] { finish_cycle(); });
}

bool Eeprom24::cut_power(std::uint64_t seed) {
    transfer_ = Transfer{};
    transfer_counted_ = false;
    if (!cycle_active_) {
        return false;
    }
    if (cycle_event_ != 0) {
        clock_.cancel(cycle_event_);
    }
    cycle_active_ = false;
    cycle_event_ = 0;
    // An interrupted write cycle may leave any value in any cell of the page
    // it was programming, not only in the cells the transfer named.
    std::mt19937_64 rng(seed);
    const std::uint16_t page = cycle_write_.page;
    for (std::size_t i = 0; i < page_bytes(); ++i) {
        memory_[page + i] = static_cast<std::uint8_t>(rng());
    }
    committed_(page, std::span<const std::uint8_t>(memory_).subspan(page, page_bytes()));
    return true;
}

void Eeprom24::finish_cycle_if_due() {
    if (cycle_active_ && clock_.now() >= cycle_end_) {
        clock_.cancel(cycle_event_);
        finish_cycle();
    }
}

void Eeprom24::finish_cycle() {
    cycle_active_ = false;
    cycle_event_ = 0;
    std::size_t first = page_bytes();
    std::size_t last = 0;
    for (std::size_t i = 0; i < page_bytes(); ++i) {
        if (cycle_write_.written[i]) {
            memory_[cycle_write_.page + i] = cycle_write_.bytes[i];
            first = std::min(first, i);
            last = std::max(last, i);
        }
    }
    if (first <= last) {
        const auto begin = static_cast<std::uint16_t>(cycle_write_.page + first);
        committed_(begin, std::span<const std::uint8_t>(memory_).subspan(begin, last - first + 1));
    }
}

} // namespace tolvenor::devices
