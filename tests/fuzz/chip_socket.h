// A socket of the bench on the double's bus: an EEPROM that can be pulled out
// and put back (it keeps its contents meanwhile), and that can be made to
// refuse its address or a data byte, as a damaged or badly seated chip would.
#pragma once

#include <cstdint>

#include "hal_double.h"

class ChipSocket final : public tolvenor::devices::I2cDevice {
public:
    ChipSocket(std::uint8_t pins, const tolvenor::devices::ChipKind &kind)
        : chip_(hal_double::clock(), pins, tolvenor::devices::Eeprom24::kDefaultWriteCycle, kind) {}
    ~ChipSocket() override { set_present(false); }
    ChipSocket(const ChipSocket &) = delete;
    ChipSocket &operator=(const ChipSocket &) = delete;

    tolvenor::devices::Eeprom24 &chip() { return chip_; }
    bool present() const { return present_; }
    void set_present(bool present) {
        if (present != present_) {
            present ? hal_double::bus().attach(*this) : hal_double::bus().detach(*this);
            present_ = present;
        }
    }
    // Refuses its address whatever the chip would say.
    bool nack_address = false;
    // Refuses the data byte of this ordinal (1 = the first memory address
    // byte) and every later one in the transfer; 0: never.
    unsigned nack_from_byte = 0;

    std::uint8_t address() const override { return chip_.address(); }
    void on_start() override {
        bytes_ = 0;
        chip_.on_start();
    }
    bool on_address(std::uint8_t target, bool read) override { return chip_.on_address(target, read) && !nack_address; }
    bool on_write(std::uint8_t byte) override {
        const bool ack = chip_.on_write(byte);
        ++bytes_;
        return ack && (nack_from_byte == 0 || bytes_ < nack_from_byte);
    }
    std::uint8_t on_read() override { return chip_.on_read(); }
    void on_master_ack(bool ack) override { chip_.on_master_ack(ack); }
    void on_stop() override { chip_.on_stop(); }

private:
    tolvenor::devices::Eeprom24 chip_;
    bool present_ = false;
    unsigned bytes_ = 0;
};
