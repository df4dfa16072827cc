// Faults the bench can inject, and their text form (tolvenor-sim --fault):
//
//   KIND:key=value,key=value...
//
//   chip=S     socket 0..7 (chip faults: required; terminal faults: refused)
//   at=TIME    from this virtual time on: a number with ns, us, ms or s
//   after=N    chip faults: once N transfers to the chip in that socket have
//              ended (counted from when it went in), so transfer N+1 is the
//              first one hit; terminal faults: once N bytes have been typed
//   seed=N     power-cut: the values the interrupted page is left holding
//   bits=N     sda-low: SCL clocks (1..9) before the chip lets go
//   count=N    overrun: how many times the key arrives (2..64)
//
// Exactly one of at= and after= is given; insert takes only at=.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tolvenor/devices/event_queue.h"

namespace tolvenor::mcu {

using devices::Nanos;

// Each kind has its row in the kind table (fault_kinds.cpp), which the
// parser and the fault plan both read; what it does is in FaultPlan::act.
enum class FaultKind : std::uint8_t {
    NackData,   // the chip refuses the next data byte written to it
    NeverReady, // the chip's write cycles never end
    Remove,     // the chip is pulled out of its socket
    Insert,     // a chip (fresh, or backed by its file) goes into the socket
    SdaLow,     // the chip holds SDA low until clocked free
    SclLow,     // the chip holds SCL low: nothing frees it
    PowerCut,   // the bench loses power in the middle of the chip's write cycle
    Framing,    // framing error on the next byte received
    Noise,      // noise flag on the next byte received
    Break,      // the terminal sends a break
    Overrun,    // the next key arrives several times, back to back
};

// What a fault names and acts on.
enum class FaultSite : std::uint8_t {
    Chip,        // chip=S: the chip in that socket; after=N counts its transfers
    EmptySocket, // chip=S: a socket without a chip; at= only
    Terminal,    // no chip=; after=N counts the bytes typed
};
// Which transfer or typed byte after=N hits.
enum class FaultCount : std::uint8_t {
    Next,  // the (N+1)th, as it names the chip or is typed
    Ended, // none: it strikes once the Nth has ended
};
// What a fault waits for once its moment has come.
enum class FaultWait : std::uint8_t {
    None,      // it acts at once
    IdleBus,   // the bus between transfers (a line held by a chip)
    NextFrame, // the next typed frame, whose fate it is
};
// The key a kind takes besides chip=, at= and after=.
enum class FaultParam : std::uint8_t { None, Seed, Bits, Count };

struct FaultKindInfo {
    FaultKind kind;
    std::string_view name; // as written in a fault text
    std::string_view what; // one line for --help
    FaultSite site;
    FaultCount count;
    FaultWait wait;
    FaultParam param;
    bool on_chip() const { return site != FaultSite::Terminal; } // names a socket
};
std::span<const FaultKindInfo> fault_kinds(); // in FaultKind order
const FaultKindInfo &fault_kind(FaultKind kind);
std::string_view fault_name(FaultKind kind);

struct Fault {
    FaultKind kind = FaultKind::NackData;
    int chip = -1;                      // socket, chip faults only
    std::optional<Nanos> at;            // by virtual time
    std::optional<std::uint64_t> after; // by transfers (chip) or typed bytes (terminal)
    std::optional<std::uint64_t> seed;  // power-cut; unset: the bench's seed
    int bits = 9;                       // sda-low
    int count = 4;                      // overrun
};

// A fault as it struck: when it did what it does.
struct FaultNote {
    Nanos time;
    std::size_t fault; // which one, counted in the order they were added
    std::string what;  // "chip 2 pulled out of its socket", "framing error on typed byte 3", ...
};

// What has become of a fault so far.
struct FaultOutcome {
    Fault fault;
    std::optional<Nanos> struck; // when it did what it does; empty: not (yet)
    std::string what;            // struck: what it did; else why it has not ("socket 3 was empty at 1.000000 s")
};

// Parses one fault text (KIND:key=value,...). Throws std::invalid_argument with a one-line reason that
// names the text.
Fault parse_fault(std::string_view text);
// The text parse_fault reads back into the same fault: KIND:chip=S,at=TIME|after=N and any other key set
// (at= in the largest unit that keeps it whole).
std::string fault_text(const Fault &fault);

} // namespace tolvenor::mcu
