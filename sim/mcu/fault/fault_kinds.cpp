// The kinds of fault: one row each, read by the parser (fault_text.cpp) and
// the plan (fault_plan.cpp). A new kind is a row here, its case in
// FaultPlan::act and a row in the parser's tests.
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "tolvenor/mcu/fault.h"

namespace tolvenor::mcu {

namespace {

using enum FaultSite;
using enum FaultWait;
// The rows take their None from FaultWait, through the using above; FaultParam has a None too, so
// the rows spell that one out. With after=3, a kNext row strikes at count 4 and a kEnded row at
// count 3.
constexpr auto kNext = FaultCount::Next, kEnded = FaultCount::Ended;

// Columns are kind, name, help line, site, count, wait and extra key. The wait column is binding
// for framing, noise and overrun: FaultPlan::act writes through its frame pointer for them, and
// only the path for NextFrame faults passes one.
constexpr auto kKinds = std::to_array<FaultKindInfo>({
    {FaultKind::NackData, "nack-data", "the chip refuses the next data byte written to it (NACK)", Chip, kNext, None,
     FaultParam::None},
    {FaultKind::NeverReady, "never-ready", "the chip's write cycles never end: it refuses its address for good", Chip,
     kNext, None, FaultParam::None},
    {FaultKind::Remove, "remove", "the chip is pulled out of its socket", Chip, kNext, None, FaultParam::None},
    {FaultKind::Insert, "insert", "a chip goes into the socket (its bank file, else fresh: all 0xFF); at= only",
     EmptySocket, kNext, None, FaultParam::None},
    {FaultKind::SdaLow, "sda-low", "the chip holds SDA low until bits= SCL clocks (default 9) free it", Chip, kEnded,
     IdleBus, FaultParam::Bits},
    {FaultKind::SclLow, "scl-low", "the chip holds SCL low for good: no bus release frees it", Chip, kEnded, IdleBus,
     FaultParam::None},
    {FaultKind::PowerCut, "power-cut",
     "power lost halfway through the chip's next write cycle: the board restarts, "
     "that page is left undefined (seed=)",
     Chip, kNext, None, FaultParam::Seed},
    {FaultKind::Framing, "framing", "framing error on the next byte received", Terminal, kNext, NextFrame,
     FaultParam::None},
    {FaultKind::Noise, "noise", "noise flag on the next byte received", Terminal, kNext, NextFrame, FaultParam::None},
    {FaultKind::Break, "break", "the terminal sends a break (a zero frame with no stop bit)", Terminal, kEnded, None,
     FaultParam::None},
    {FaultKind::Overrun, "overrun", "the next key arrives count= times back to back (default 4)", Terminal, kNext,
     NextFrame, FaultParam::Count},
});

// Rows in FaultKind order, so a kind is its row's index.
constexpr bool in_kind_order() {
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (static_cast<std::size_t>(kKinds[i].kind) != i) {
            return false;
        }
    }
    return true;
}
// Stops the build when rows are swapped or one is left out in the middle. A kind added at the end
// of the enum without a row still passes here and shows up when fault_kind() throws.
static_assert(in_kind_order(), "the rows of kKinds follow FaultKind");

} // namespace

std::span<const FaultKindInfo> fault_kinds() { return kKinds; }

// The reference points into the static table, so it stays valid for the whole run. A value past
// the last row, such as 11 with the present eleven rows, throws instead of reading beyond the
// table.
const FaultKindInfo &fault_kind(FaultKind kind) {
    const auto row = static_cast<std::size_t>(kind);
    if (row >= kKinds.size()) {
        throw std::logic_error("fault kind " + std::to_string(row) + " has no row");
    }
    return kKinds[row];
}

// Gives "?" for a value without a row, where fault_kind() would throw.
std::string_view fault_name(FaultKind kind) {
    return static_cast<std::size_t>(kind) < kKinds.size() ? fault_kind(kind).name : "?";
}

} // namespace tolvenor::mcu
