// The keys of each console operation and the replies each may bring, and
// what they cost the board: the one description both the client (which
// types them) and the planner (which predicts their time) use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvenor::eeprom {

// How long a step may take on the board, which picks its deadline.
enum class StepKind {
    Echo,  // the echo alone (an address digit)
    Reply, // a prompt or a one-byte operation and the menu
    Erase, // the bank erase: 256 page writes
    Dump,  // a dump, read by DumpParser
};

struct Step {
    std::uint8_t key;
    std::vector<std::string> replies; // after the echo; empty for a Dump step
    StepKind kind;
};

std::vector<Step> select_bank_steps(int bank);
std::vector<Step> write_byte_steps(int bank, unsigned address, std::uint8_t value);
std::vector<Step> erase_byte_steps(int bank, unsigned address);
std::vector<Step> erase_bank_steps(int bank);
// Up to the Enter that starts the dump (the last step, of kind Dump).
std::vector<Step> dump_steps(unsigned first, unsigned last);

// The line and the chips of the bench, for predictions.
struct BoardModel {
    double baud = 115200;      // 8N1: ten bits a character
    double write_cycle = 5e-3; // the chips' write-cycle time, s
    double bus_hz = 100e3;
    double char_time() const { return 10.0 / baud; }
    double bit_time() const { return 1.0 / bus_hz; }
};

// Board time of the steps (the line's characters both ways, the bus
// transfers, the write cycles, the console's own pauses), assuming every
// operation succeeds. A Dump step's cost is that of `dumped` bytes.
double predict(const std::vector<Step> &steps, const BoardModel &m, int bank = 0, unsigned dump_first = 0,
               unsigned dump_last = 0);
double predict_dump(int bank, unsigned first, unsigned last, const BoardModel &m);

// What a job had the board do, counted as it went.
struct BoardWork {
    std::size_t keys = 0, heard = 0; // characters each way
    std::size_t byte_writes = 0;     // byte writes and byte erases
    std::size_t bank_erases = 0;
    std::size_t dumped = 0, unread = 0; // dump cells read, and "??"
    // The work done since `earlier` (a job on a client that did others before).
    BoardWork since(const BoardWork &earlier) const {
        return {keys - earlier.keys,
                heard - earlier.heard,
                byte_writes - earlier.byte_writes,
                bank_erases - earlier.bank_erases,
                dumped - earlier.dumped,
                unread - earlier.unread};
    }
};
// Its board time on a real bench, by the same model as predict().
double board_seconds(const BoardWork &w, const BoardModel &m);

} // namespace tolvenor::eeprom
