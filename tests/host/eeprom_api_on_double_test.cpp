// The devices' EEPROM API suite, run through the double of the driver
// library: every transfer is a HAL_I2C_* call on hi2c1.
#include <optional>

#include "eeprom_port.h"
#include "hal_double.h"

extern I2C_HandleTypeDef hi2c1;

namespace {

using namespace tolvenor::devices;
using tolvenor::devices::test::EepromPort;
using tolvenor::devices::test::PortBackend;
using tolvenor::devices::test::PortSetup;

// Long enough for a sequential read of the whole chip (8192 bytes at 90 us).
constexpr uint32_t kTransferTimeoutMs = 2000;

// Maps the suite's port onto the driver calls; any status other than HAL_OK counts as a failure,
// whatever its cause.
class HalDoublePort final : public EepromPort {
public:
    explicit HalDoublePort(const PortSetup &setup)
        : dev_address_(static_cast<uint16_t>((0x50 | (setup.pins & 7)) << 1)) {
        hal_double::reset();
        // The handle is global, so a lock or state left by an earlier port is wiped before
        // initialising.
        hi2c1 = {};
        hi2c1.Instance = I2C1;
        HAL_I2C_Init(&hi2c1);
        // Without a chip nothing is attached at the address, which is how the suite gets its
        // absent device.
        if (setup.present) {
            chip_.emplace(setup.pins, setup.write_cycle);
        }
    }

    bool write(std::uint16_t address, std::span<const std::uint8_t> bytes) override {
        // Copied because the driver call takes a pointer to non-const data.
        std::vector<uint8_t> data(bytes.begin(), bytes.end());
        return HAL_I2C_Mem_Write(&hi2c1, dev_address_, address, I2C_MEMADD_SIZE_16BIT, data.data(),
                                 static_cast<uint16_t>(data.size()), kTransferTimeoutMs) == HAL_OK;
    }

    std::optional<std::vector<std::uint8_t>> read(std::uint16_t address, std::size_t count) override {
        std::vector<uint8_t> data(count);
        if (HAL_I2C_Mem_Read(&hi2c1, dev_address_, address, I2C_MEMADD_SIZE_16BIT, data.data(),
                             static_cast<uint16_t>(count), kTransferTimeoutMs) != HAL_OK) {
            return std::nullopt;
        }
        return data;
    }

    // A single trial, so a chip busy with its write cycle reads as not ready instead of being
    // waited for.
    bool probe() override { return HAL_I2C_IsDeviceReady(&hi2c1, dev_address_, 1, 10) == HAL_OK; }
    void advance(Nanos delta) override { hal_double::clock().advance_by(delta); }

private:
    uint16_t dev_address_;
    std::optional<hal_double::Chip> chip_;
};

PortBackend hal_double_backend() {
    return {"HalDouble", [](const PortSetup &setup) { return std::make_unique<HalDoublePort>(setup); }};
}

} // namespace

namespace tolvenor::devices::test {
// GoogleTest needs the instantiation in the namespace of the suite itself.
INSTANTIATE_TEST_SUITE_P(HalDouble, EepromApi, ::testing::Values(hal_double_backend()), backend_name);
}
