// The pin trace of a real byte write, read back by sigrok's decoders.
#include <array>
#include <cstdio>
#include <memory>

#include "program.h"
#include "tolvenor/testing/command_output.h"

namespace tolvenor::cli::testing {
namespace {

using tolvenor::testing::command_output;

// One simulator run, made once for the suite, serves every test: SetUpTestSuite records a single
// write of 'A' at address 100 of bank 2, and each test decodes the same trace.vcd in its own way.
class Trace : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // These checks must match the skips in SetUp: when either fails, no run is made and
        // result_ stays null, so SetUp has to skip before it dereferences it.
        if (!std::filesystem::exists(kImage) || !std::filesystem::exists(SIGROK_CLI)) {
            return;
        }
        dir_ = std::make_unique<TempDir>();
        result_ = std::make_unique<Result>(
            run(sim({"--eeprom-dir", "none", "--trace-vcd", *dir_ / "trace.vcd"}), "123100\rA"));
    }
    static void TearDownTestSuite() {
        result_.reset();
        dir_.reset();
    }
    void SetUp() override {
        TOLVENOR_REQUIRE_IMAGE();
        if (!std::filesystem::exists(SIGROK_CLI)) {
            GTEST_SKIP() << "sigrok-cli not installed";
        }
        ASSERT_EQ(result_->status, 0) << result_->err;
    }
    static std::string decode(const std::string &args) {
        // Errors are merged into the output, so they appear in failure messages; they would also
        // break the exact comparison in the RX test.
        return command_output(std::string(SIGROK_CLI) + " -i " + (*dir_ / "trace.vcd") + " " + args + " 2>&1");
    }
    static inline std::unique_ptr<TempDir> dir_;
    static inline std::unique_ptr<Result> result_;
};

TEST_F(Trace, I2cFramesOfTheByteWriteAndItsAcknowledgePolling) {
    // In the frames below, 52 is the chip's 7-bit I2C address in hex, 0x50 + bank 2. Data 00 64 is
    // memory address 100, high byte first, and 41 is 'A'.
    const std::string out = decode("-P i2c:scl=scl:sda=sda -A i2c=start:stop:ack:nack:address-write:data-write");
    // sigrok adds a "Write" line for the R/W bit of each address.
    const std::string write =
        "i2c-1: Start\ni2c-1: Write\ni2c-1: Address write: 52\ni2c-1: ACK\ni2c-1: Data write: 00\ni2c-1: ACK\n"
        "i2c-1: Data write: 64\ni2c-1: ACK\ni2c-1: Data write: 41\ni2c-1: ACK\ni2c-1: Stop\n";
    const std::string refused = "i2c-1: Start\ni2c-1: Write\ni2c-1: Address write: 52\ni2c-1: NACK\ni2c-1: Stop\n";
    const std::string accepted = "i2c-1: Start\ni2c-1: Write\ni2c-1: Address write: 52\ni2c-1: ACK\ni2c-1: Stop\n";
    const auto at = out.find(write);
    ASSERT_NE(at, std::string::npos) << out;
    // After the write: probes refused during the write cycle, then one acknowledged.
    std::size_t pos = at + write.size();
    // At least one refusal is required here, since the loop alone would also accept a chip that
    // never went busy.
    ASSERT_EQ(out.compare(pos, refused.size(), refused), 0) << out.substr(pos);
    while (out.compare(pos, refused.size(), refused) == 0) {
        pos += refused.size();
    }
    EXPECT_EQ(out.compare(pos, accepted.size(), accepted), 0) << out.substr(pos);
}

TEST_F(Trace, UartDecoderFindsTheBannerOnTx) {
    const std::string out = decode("-P uart:baudrate=115200:tx=tx:rx=rx -A uart=tx-data");
    std::string text;
    // The prefix is 8 characters and two hex digits follow, hence the step of 10: "uart-1: 0D"
    // gives 13, the carriage return.
    for (std::size_t pos = 0; (pos = out.find("uart-1: ", pos)) != std::string::npos; pos += 10) {
        text += static_cast<char>(std::stoi(out.substr(pos + 8, 2), nullptr, 16));
    }
    EXPECT_NE(text.find(console::power_up()), std::string::npos) << text.substr(0, 400);
    EXPECT_NE(text.find(console::byte_written(2, 100, 0x41)), std::string::npos);
}

TEST_F(Trace, UartDecoderFindsTheKeysOnRx) {
    const std::string out = decode("-P uart:baudrate=115200:tx=tx:rx=rx -A uart=rx-data");
    // The eight typed keys in hex; equality also shows that none was lost, repeated or reordered
    // on the line.
    EXPECT_EQ(out, "uart-1: 31\nuart-1: 32\nuart-1: 33\nuart-1: 31\nuart-1: 30\nuart-1: 30\nuart-1: 0D\nuart-1: 41\n");
}

} // namespace
} // namespace tolvenor::cli::testing
