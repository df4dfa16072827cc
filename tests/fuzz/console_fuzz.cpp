// The console dialogue and the EEPROM bank driver on the driver-library
// double, driven by a fuzz input read as a list of actions: keys typed now or
// later (arriving in the middle of whatever the console is doing), chips
// pulled out and put back, chips that refuse their address or a data byte,
// chips whose write cycle never ends, a bus held busy or left hanging, and
// time passing. After every action the firmware's state must be one of its
// own, its text buffers terminated inside their arrays, and the chips must
// hold only what the console's replies allow.
//
// Input: byte 0 is the mask of sockets holding a chip; then records of an
// op byte and its arguments (see run_action).
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "byte_reader.h"
#include "chip_socket.h"
#include "console.h"
#include "console_power_up.h"
#include "console_transcript.h"
#include "eeprom_bank.h"
#include "fuzz_check.h"
#include "hal_double.h"
#include "main.h"
#include "my_defines.h"
#include "shadow_banks.h"

I2C_HandleTypeDef hi2c1;
UART_HandleTypeDef huart2;
TIM_HandleTypeDef htim2;

namespace {

using tolvenor::devices::Nanos;
using namespace tolvenor::devices; // _ms, _us

constexpr std::size_t kMaxActions = 256;
// A write cycle that outlasts any run.
constexpr Nanos kNeverEnds = 1'000'000 * 3'600'000ULL;

void check_buffers() {
    FUZZ_CHECK(memchr(TxBuffer, '\0', sizeof TxBuffer) != nullptr, "TxBuffer not terminated inside its array");
    FUZZ_CHECK(memchr(p, '\0', sizeof p) != nullptr, "p not terminated inside its array");
}

// The dialogue's variables hold only the combinations its transitions make.
void check_state() {
    FUZZ_CHECK(maq_est <= 3, "maq_est %u", maq_est);
    switch (maq_est) {
    case 0: FUZZ_CHECK(opcao == 0 || opcao == 2, "state 0 with opcao %u", opcao); break;
    case 1: FUZZ_CHECK(opcao == 1, "state 1 with opcao %u", opcao); break;
    case 2: FUZZ_CHECK(opcao >= 3 && opcao <= 6, "state 2 with opcao %u", opcao); break;
    case 3: FUZZ_CHECK(opcao == 3, "state 3 with opcao %u", opcao); break;
    }
    FUZZ_CHECK(banco <= NCIS, "banco %u", banco);
    FUZZ_CHECK(endereco <= 9999, "endereco %u", endereco);
    const std::array<uint8_t, 4> slots{end1, end2, end3, end4};
    bool empty_seen = false;
    for (uint8_t s : slots) {
        FUZZ_CHECK(s == 0 || (s >= '0' && s <= '9'), "digit slot holds %u", s);
        FUZZ_CHECK(!(empty_seen && s != 0), "digit after an empty slot");
        empty_seen = empty_seen || s == 0;
    }
    if (maq_est != 2) {
        FUZZ_CHECK(end1 == 0, "digits kept outside address entry");
    }
    check_buffers();
}

// Power-up values of the firmware's statics, and the board as set up by main.
void power_up() {
    FUZZ_CHECK(console_power_up(), "%s", "the double refused the board's bring-up");
    hal_double::on_transmit([](hal_double::TxPoint, std::size_t) { check_buffers(); });
}

class Bench {
public:
    explicit Bench(std::uint8_t present) : transcript_(shadow_) {
        for (std::uint8_t s = 0; s < sockets_.size(); ++s) {
            // Every kind, on a fixed layout: smaller chips alias the
            // console's addresses, larger ones keep bytes it never reaches.
            const auto &kind =
                tolvenor::devices::kTwoAddressByteKinds[s % tolvenor::devices::kTwoAddressByteKinds.size()];
            sockets_[s] = std::make_unique<ChipSocket>(s, kind);
            // A pattern of its own in every chip, so an erase or a stray
            // write shows wherever it lands.
            std::vector<std::uint8_t> image(kind.size);
            for (std::size_t a = 0; a < image.size(); ++a) {
                image[a] = static_cast<std::uint8_t>(a * 7 + s * 31 + (a >> 8));
            }
            sockets_[s]->chip().load(image);
            shadow_.load(s, sockets_[s]->chip().contents());
            sockets_[s]->set_present((present >> s) & 1);
        }
    }

    void run_action(ByteReader &in) {
        const std::uint8_t op = in.byte();
        switch (op % 8) {
        case 0:
        case 1:
        case 2:
        case 3: // a key, now
            hal_double::uart_receive(in.byte());
            break;
        case 4: { // a key, 0 to 64 ms from now: it lands in whatever runs then
            const std::uint8_t key = in.byte();
            hal_double::clock().schedule_in(in.byte() * 250_us, [key] { hal_double::uart_receive(key); });
            break;
        }
        case 5: // several keys at once, faster than the loop takes them
            for (std::uint8_t key : in.bytes(in.byte() % 8)) {
                hal_double::uart_receive(key);
            }
            break;
        case 6: { // time passes
            static constexpr std::array<Nanos, 8> kSteps{1_ms,   5_ms,    10_ms,     26_ms,
                                                         100_ms, 1000_ms, 60'000_ms, kNeverEnds + 1_ms};
            hal_double::clock().advance_by(kSteps[in.byte() % kSteps.size()]);
            break;
        }
        case 7: fault(in.byte(), in.byte()); break;
        }
        main_loop();
    }

    // The chips hold only what the console's replies allow.
    void check_chips() {
        for (std::size_t s = 0; s < sockets_.size(); ++s) {
            const std::string why = shadow_.mismatch(s, sockets_[s]->chip().contents());
            FUZZ_CHECK(why.empty(), "%s", why.c_str());
        }
    }

private:
    void fault(std::uint8_t what, std::uint8_t arg) {
        ChipSocket &socket = *sockets_[what % sockets_.size()];
        const std::uint8_t address7 = socket.address();
        switch ((what >> 3) % 8) {
        case 0: socket.set_present(!socket.present()); break;
        case 1: socket.nack_address = !socket.nack_address; break;
        case 2: // refuse from the given byte on (0: heal); 34 is past a page
            socket.nack_from_byte = arg % 40;
            break;
        case 3: socket.chip().set_write_cycle(arg & 1 ? kNeverEnds : Nanos{arg} * 100_us); break;
        case 4: hal_double::i2c_never_answers(address7, arg & 1); break;
        case 5: hal_double::i2c_stuck_busy(arg & 1); break;
        case 6: hal_double::i2c_start_never_completes(arg & 1); break;
        case 7: hal_double::i2c_release_bus(); break;
        }
    }

    // Passes of the firmware's main loop until no character waits; keys
    // scheduled meanwhile arrive as time moves inside the console's calls.
    void main_loop() {
        for (int pass = 0; pass < 64; ++pass) {
            passo_laco_principal();
            collect();
            check_state();
            if (trata_dtmenu == FALSE) {
                break;
            }
        }
    }

    void collect() {
        const auto &calls = hal_double::transmit_calls();
        for (; seen_ < calls.size(); ++seen_) {
            const auto &t = calls[seen_];
            FUZZ_CHECK(t.bytes.size() < sizeof TxBuffer, "a send of %zu bytes", t.bytes.size());
            // Echoes are single bytes from recch; every console text is longer.
            if (t.bytes.size() > 1) {
                transcript_.on_send(t.bytes);
            }
        }
    }

    std::array<std::unique_ptr<ChipSocket>, ShadowBanks::kBanks> sockets_;
    ShadowBanks shadow_{TAM_EEPROM};
    ConsoleTranscript transcript_;
    std::size_t seen_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    power_up();
    ByteReader in({data, size});
    {
        Bench bench(in.byte());
        show_menu();
        for (std::size_t n = 0; n < kMaxActions && !in.empty(); ++n) {
            bench.run_action(in);
            bench.check_chips();
        }
        // Whatever is still in flight finishes: pending write cycles land.
        hal_double::i2c_release_bus();
        hal_double::clock().advance_by(kNeverEnds + 1_ms);
        bench.check_chips();
    }
    hal_double::on_transmit(nullptr);
    return 0;
}
