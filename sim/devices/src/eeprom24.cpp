#include "tolvenor/devices/eeprom24.h"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace tolvenor::devices {

namespace {
constexpr std::uint8_t kErased = 0xFF;
constexpr std::uint8_t kReleased = 0xFF; // SDA left high: what the master reads
constexpr std::uint16_t kPageMask = static_cast<std::uint16_t>(Eeprom24::kAddressMask & ~(Eeprom24::kPageSize - 1));
constexpr std::uint16_t kOffsetMask = Eeprom24::kPageSize - 1;
} // namespace

Eeprom24::Eeprom24(EventQueue &clock, std::uint8_t pins, Nanos write_cycle)
    : clock_(clock), pins_(static_cast<std::uint8_t>(pins & 7)), write_cycle_(write_cycle) {
    memory_.fill(kErased);
}

Eeprom24::~Eeprom24() {
    if (cycle_active_ && cycle_event_ != 0) {
        clock_.cancel(cycle_event_);
    }
}

bool Eeprom24::in_write_cycle() const { return cycle_active_ && clock_.now() < cycle_end_; }

void Eeprom24::load(std::span<const std::uint8_t> image, std::size_t offset) {
    if (offset > kSize || image.size() > kSize - offset) {
        throw std::out_of_range("EEPROM image does not fit in 8192 bytes");
    }
    std::copy(image.begin(), image.end(), memory_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void Eeprom24::on_start() {
    // A START or repeated START ends whatever this chip was doing on the bus;
    // bytes sent into the page buffer without their STOP are dropped.
    transfer_ = Transfer{};
}

bool Eeprom24::on_address(bool read) {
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
    transfer_ = Transfer{};
    if (cycle_active_) {
        ++stats_.nacks;
        return false;
    }
    transfer_.phase = read ? Phase::Reading : Phase::AddressHigh;
    return true;
}

bool Eeprom24::on_write(std::uint8_t byte) {
    switch (transfer_.phase) {
    case Phase::AddressHigh:
        transfer_.address_high = byte;
        transfer_.phase = Phase::AddressLow;
        break;
    case Phase::AddressLow: {
        // Only 13 bits address the array; the chip ignores the top three.
        counter_ = static_cast<std::uint16_t>(((transfer_.address_high << 8) | byte) & kAddressMask);
        transfer_.write = PageWrite{};
        transfer_.write.page = counter_ & kPageMask;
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
        const auto offset = static_cast<std::size_t>(counter_ & kOffsetMask);
        transfer_.write.bytes[offset] = byte;
        transfer_.write.written[offset] = true;
        ++transfer_.write.count;
        counter_ = static_cast<std::uint16_t>(transfer_.write.page | ((counter_ + 1) & kOffsetMask));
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
    counter_ = static_cast<std::uint16_t>((counter_ + 1) & kAddressMask);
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
    const Transfer ended = transfer_;
    transfer_ = Transfer{};
    const bool address_only = (ended.phase == Phase::AddressHigh || ended.phase == Phase::Reading) && ended.bytes == 0;
    if (address_only) {
        ++stats_.probes;
    } else if (ended.phase == Phase::Data && ended.write.count > 0) {
        // STOP right after an acknowledged data byte: the only way a write
        // reaches the array.
        commit(ended.write);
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
    for (std::size_t i = 0; i < kPageSize; ++i) {
        memory_[page + i] = static_cast<std::uint8_t>(rng());
    }
    committed_(page, std::span<const std::uint8_t>(memory_).subspan(page, kPageSize));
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
    std::size_t first = kPageSize;
    std::size_t last = 0;
    for (std::size_t i = 0; i < kPageSize; ++i) {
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
