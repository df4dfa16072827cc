#include <gtest/gtest.h>

#include "script_rig.h"
#include "tolvenor/devices/bus_transfer.h"
#include "tolvenor/devices/eeprom_transfer.h"

namespace tolvenor::devices::test {
namespace {

// A random read (of an erased chip), a write, a probe nobody answers, and a
// byte outside any START.
constexpr std::string_view kScript = "S @A4 01 02 S @A5 r+ r- P  S @A4 01 02 41 P  S @A8 P  99";

TEST(BusTransfer, LogReadsAsOneTextPerTransfer) {
    ScriptRig rig;
    rig.run(kScript);
    EXPECT_EQ(transfer_texts(rig.bus.log()), (std::vector<std::string>{"S @A4+ 01+ 02+ Sr @A5+ <FF+ <FF- P",
                                                                       "S @A4+ 01+ 02+ 41+ P", "S @A8- P", "99-"}));
}

TEST(BusTransfer, EepromViewNamesSocketAddressAndData) {
    ScriptRig rig;
    rig.run(kScript);
    const std::vector<EepromTransfer> t = eeprom_transfers(rig.bus.log());
    ASSERT_EQ(t.size(), 3u); // the stray byte has no START
    EXPECT_EQ(t[0].chip, 2);
    EXPECT_TRUE(t[0].read);
    EXPECT_EQ(t[0].memory_address, 0x0102);
    EXPECT_EQ(t[0].data, (std::vector<std::uint8_t>{0xFF, 0xFF}));
    EXPECT_TRUE(t[0].all_acked); // the master's NACK is not the chip's

    EXPECT_FALSE(t[1].read);
    EXPECT_EQ(t[1].data, std::vector<std::uint8_t>{0x41});
    EXPECT_EQ(t[1].end - t[1].start, 4 * ScriptRig::kByte + 2 * ScriptRig::kCondition);

    EXPECT_EQ(t[2].chip, 4);
    EXPECT_FALSE(t[2].address_acked);
    EXPECT_FALSE(t[2].all_acked);
    EXPECT_FALSE(t[2].memory_address.has_value());
}

} // namespace
} // namespace tolvenor::devices::test
