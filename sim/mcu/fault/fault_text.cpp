// The text form of a fault: KIND:key=value,... (see fault.h).
#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <stdexcept>

#include "tolvenor/devices/chip_kind.h"
#include "tolvenor/mcu/fault.h"

namespace tolvenor::mcu {

namespace {

[[noreturn]] void fail(std::string_view whole, const std::string &why) {
    throw std::invalid_argument("'" + std::string(whole) + "': " + why);
}

// from_chars takes no sign, space or prefix for an unsigned value, so "-1" and "+3" fail. The end
// check refuses trailing characters, as in "3x", and a value too large for 64 bits comes back as
// an error code.
std::uint64_t number(std::string_view whole, std::string_view key, std::string_view text, std::uint64_t max) {
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || v > max) {
        fail(whole, std::string(key) + "=" + std::string(text) + " is not a whole number up to " + std::to_string(max));
    }
    return v;
}

Nanos duration(std::string_view whole, std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, Nanos>, 4> kUnits{
        {{"ns", 1}, {"us", 1'000}, {"ms", 1'000'000}, {"s", 1'000'000'000}}};
    for (const auto &[unit, scale] : kUnits) {
        // A unit with nothing before it is no match, so digits below holds at least one character
        // and back() is valid.
        if (text.size() <= unit.size() || !text.ends_with(unit)) {
            continue;
        }
        const std::string_view digits = text.substr(0, text.size() - unit.size());
        if (digits.back() < '0' || digits.back() > '9') {
            continue; // "5ms" must not match "s"
        }
        // Dividing the limit by the scale keeps the product within Nanos. "1500ms" gives 1500
        // times 1,000,000, which is 1,500,000,000 ns; "1.5s" fails in number() at the point.
        return number(whole, "at", digits, std::numeric_limits<Nanos>::max() / scale) * scale;
    }
    fail(whole, "at=" + std::string(text) + " needs a unit: ns, us, ms or s (e.g. at=1500ms)");
}

} // namespace

// Keys may come in any order, so each item is checked by itself in the loop, and the rules that
// involve several keys wait until all have been read. The first problem found throws.
Fault parse_fault(std::string_view whole) {
    const std::string_view name = whole.substr(0, whole.find(':'));
    const auto kinds = fault_kinds();
    const auto info = std::find_if(kinds.begin(), kinds.end(), [&](const FaultKindInfo &k) { return k.name == name; });
    if (info == kinds.end()) {
        fail(whole, "unknown kind '" + std::string(name) + "' (see --help)");
    }
    Fault f;
    f.kind = info->kind;
    // The other keys show by their own value whether they were given, but bits and count start at
    // valid defaults and need flags to detect a repeat.
    bool bits_given = false, count_given = false;

    // Without a colon the name is the whole text and the loop is skipped: "break" fails below for
    // lack of a time, while "break:" fails here.
    std::string_view rest = name.size() < whole.size() ? whole.substr(name.size() + 1) : std::string_view{};
    if (name.size() < whole.size() && rest.empty()) {
        fail(whole, "nothing after ':'");
    }
    for (bool more = !rest.empty(); more;) {
        const std::string_view item = rest.substr(0, rest.find(','));
        // In "break:at=1s," the first item is shorter than the rest, so the loop goes round again
        // with an empty item, which is refused as not key=value.
        more = item.size() < rest.size(); // a comma follows: another item, even an empty one
        rest = more ? rest.substr(item.size() + 1) : std::string_view{};
        const auto eq = item.find('=');
        // Refuses a missing equals sign, an empty key and an empty value.
        if (eq == std::string_view::npos || eq == 0 || eq + 1 == item.size()) {
            fail(whole, "'" + std::string(item) + "' is not key=value");
        }
        const std::string_view key = item.substr(0, eq), value = item.substr(eq + 1);
        auto once = [&](bool already) {
            if (already) {
                fail(whole, std::string(key) + "= given twice");
            }
        };
        if (key == "chip") {
            once(f.chip >= 0);
            f.chip = static_cast<int>(number(whole, key, value, devices::kChipSockets - 1));
        } else if (key == "at") {
            once(f.at.has_value());
            f.at = duration(whole, value);
        } else if (key == "after") {
            once(f.after.has_value());
            // The 32-bit limit leaves room for the plan to add one to the 64-bit count without
            // wrapping.
            f.after = number(whole, key, value, std::numeric_limits<std::uint32_t>::max());
        } else if (key == "seed") {
            once(f.seed.has_value());
            f.seed = number(whole, key, value, std::numeric_limits<std::uint64_t>::max());
        } else if (key == "bits") {
            once(bits_given);
            bits_given = true;
            f.bits = static_cast<int>(number(whole, key, value, 9));
            // number() checks the upper limit only, so zero has to be caught here.
            if (f.bits < 1) {
                fail(whole, "bits= runs from 1 to 9");
            }
        } else if (key == "count") {
            once(count_given);
            count_given = true;
            f.count = static_cast<int>(number(whole, key, value, 64));
            if (f.count < 2) {
                fail(whole, "count= runs from 2 to 64");
            }
        } else {
            fail(whole, "unknown key '" + std::string(key) + "'");
        }
        // Keys open to every kind map to None and pass; the others must match the kind's own
        // column, so "break:bits=3" is refused. The value has been parsed by then, so a malformed
        // one is reported first.
        const FaultParam param = key == "bits"    ? FaultParam::Bits
                                 : key == "count" ? FaultParam::Count
                                 : key == "seed"  ? FaultParam::Seed
                                                  : FaultParam::None;
        if (param != FaultParam::None && param != info->param) {
            fail(whole, std::string(key) + "= does not apply to " + std::string(name));
        }
    }

    if (info->on_chip() && f.chip < 0) {
        fail(whole, std::string(name) + " needs chip=0..7");
    }
    if (!info->on_chip() && f.chip >= 0) {
        fail(whole, std::string(name) + " is a terminal fault: no chip=");
    }
    if (f.at.has_value() == f.after.has_value()) {
        fail(whole, "give one of at=TIME or after=N");
    }
    // An empty socket sees no transfers, so a count could not be reached.
    if (info->site == FaultSite::EmptySocket && f.after) {
        fail(whole, std::string(name) + " takes at=TIME (no chip to count transfers to)");
    }
    return f;
}

// Writes the keys in a fixed order, whatever order they were given in. bits and count are left out
// at their defaults, which parse_fault() fills in again; a seed is written whenever it is set.
std::string fault_text(const Fault &f) {
    std::string text(fault_name(f.kind));
    char sep = ':';
    // The first item follows a colon and the later ones a comma, as sep changes after its first
    // use.
    auto item = [&](std::string_view key, const std::string &value) {
        text += sep;
        text += key;
        text += '=';
        text += value;
        sep = ',';
    };
    if (f.chip >= 0) {
        item("chip", std::to_string(f.chip));
    }
    if (f.at) {
        static constexpr std::array<std::pair<std::string_view, Nanos>, 3> kUnits{
            {{"s", 1'000'000'000}, {"ms", 1'000'000}, {"us", 1'000}}};
        std::string at = std::to_string(*f.at) + "ns";
        // Tried from the largest unit down: 1,500,000,000 ns is not a whole number of seconds but
        // is 1500 ms, so it becomes "1500ms". Zero divides evenly at once and gives "0s"; 1,234 ns
        // fits none and keeps its ns form.
        for (const auto &[unit, scale] : kUnits) {
            if (*f.at % scale == 0) {
                at = std::to_string(*f.at / scale) + std::string(unit);
                break;
            }
        }
        item("at", at);
    }
    if (f.after) {
        item("after", std::to_string(*f.after));
    }
    if (f.seed) {
        item("seed", std::to_string(*f.seed));
    }
    const FaultParam param = fault_kind(f.kind).param;
    // Written only for a kind that takes the key, as the parser would refuse it on another.
    if (param == FaultParam::Bits && f.bits != Fault{}.bits) {
        item("bits", std::to_string(f.bits));
    }
    if (param == FaultParam::Count && f.count != Fault{}.count) {
        item("count", std::to_string(f.count));
    }
    return text;
}

} // namespace tolvenor::mcu
