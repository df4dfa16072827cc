#include "script.h"

#include "console_text.h"

namespace tolvenor::eeprom {

namespace {

// The address typed as the console takes it: decimal digits without
// leading zeros, then Enter.
void add_address(std::vector<Step> &steps, unsigned address, std::vector<std::string> after_enter, StepKind kind) {
    for (char d : std::to_string(address)) {
        steps.push_back({static_cast<std::uint8_t>(d), {""}, StepKind::Echo});
    }
    steps.push_back({'\r', std::move(after_enter), kind});
}

// I2C bit times of the bench's transfers, START and STOP counted as one bit each.
constexpr double kByteWriteBits = 4 * 9 + 2;
constexpr double kByteReadBits = 5 * 9 + 3; // with the repeated START
constexpr double kPageWriteBits = 35 * 9 + 2;
constexpr double kProbeBits = 9 + 2;
// HAL_Delay(5) after each dumped byte: 5 to 6 ms on the tick.
constexpr double kDumpPause = 5.5e-3;

double write_cost(const BoardModel &m, double bits) {
    // The transfer, the write cycle, then the probe that finds the chip ready.
    return bits * m.bit_time() + m.write_cycle + kProbeBits * m.bit_time();
}

} // namespace

std::vector<Step> select_bank_steps(int bank) {
    return {{'1', {std::string(text::kBankPrompt)}, StepKind::Reply},
            {static_cast<std::uint8_t>('0' + bank),
             {text::bank_selected(bank) + text::back_to_menu(bank)},
             StepKind::Reply}};
}

std::vector<Step> write_byte_steps(int bank, unsigned address, std::uint8_t value) {
    std::vector<Step> s{{'3', {std::string(text::kAddressPrompt)}, StepKind::Reply}};
    add_address(s, address, {std::string(text::kDataPrompt)}, StepKind::Reply);
    s.push_back({value,
                 {text::byte_written(bank, address, value) + text::back_to_menu(bank),
                  text::byte_write_failed(bank, address, value) + text::back_to_menu(bank)},
                 StepKind::Reply});
    return s;
}

std::vector<Step> erase_byte_steps(int bank, unsigned address) {
    std::vector<Step> s{{'4', {std::string(text::kAddressPrompt)}, StepKind::Reply}};
    add_address(s, address,
                {text::byte_erased(bank, address) + text::back_to_menu(bank),
                 text::byte_erase_failed(bank, address) + text::back_to_menu(bank)},
                StepKind::Reply);
    return s;
}

std::vector<Step> erase_bank_steps(int bank) {
    const std::string start = text::erasing_bank(bank);
    return {{'2',
             {start + text::bank_erased() + text::back_to_menu(bank),
              start + text::bank_erase_failed(bank) + text::back_to_menu(bank)},
             StepKind::Erase}};
}

std::vector<Step> dump_steps(unsigned first, unsigned last) {
    std::vector<Step> s{{'5', {std::string(text::kDumpStartPrompt)}, StepKind::Reply}};
    add_address(s, first, {std::string(text::kDumpEndPrompt)}, StepKind::Reply);
    add_address(s, last, {}, StepKind::Dump);
    return s;
}

double predict_dump(int bank, unsigned first, unsigned last, const BoardModel &m) {
    const double n = last >= first ? last - first + 1 : 0;
    const double chars =
        static_cast<double>(text::dump_head(bank, first, last).size() + text::back_to_menu(bank).size()) + 3 * n +
        7 * static_cast<double>(static_cast<unsigned>(n) / 16);
    return chars * m.char_time() + n * (kByteReadBits * m.bit_time() + kDumpPause);
}

double board_seconds(const BoardWork &w, const BoardModel &m) {
    return static_cast<double>(w.keys + w.heard) * m.char_time() +
           static_cast<double>(w.byte_writes) * write_cost(m, kByteWriteBits) +
           static_cast<double>(w.bank_erases) * 256 * write_cost(m, kPageWriteBits) +
           static_cast<double>(w.dumped) * (kByteReadBits * m.bit_time() + kDumpPause) +
           static_cast<double>(w.unread) * kByteReadBits * m.bit_time();
}

double predict(const std::vector<Step> &steps, const BoardModel &m, int bank, unsigned dump_first, unsigned dump_last) {
    double t = 0;
    for (const Step &s : steps) {
        // The key and its echo, one after the other.
        t += 2 * m.char_time();
        if (s.kind == StepKind::Dump) {
            t += predict_dump(bank, dump_first, dump_last, m);
            continue;
        }
        const std::string &reply = s.replies.front();
        t += static_cast<double>(reply.size()) * m.char_time();
        if (s.kind == StepKind::Erase) {
            t += 256 * write_cost(m, kPageWriteBits);
        }
        // A byte write or byte erase: the last step's reply is its confirmation.
        else if (reply.find(" | End ") != std::string::npos) {
            t += write_cost(m, kByteWriteBits);
        }
    }
    return t;
}

} // namespace tolvenor::eeprom
