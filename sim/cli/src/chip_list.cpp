/*
 * Turns the text of a socket list into a table with one optional chip kind per socket, and such a
 * table back into text. Parsing takes the items between commas one by one, settles the item's
 * kind, then its socket or range, then fills the table; the first problem ends it with an error.
 * Bus addresses are compared once the table is complete, since a clash can lie between any two
 * items. Formatting joins neighbouring sockets of one kind into a range.
 */
#include "chip_list.h"

#include <optional>

namespace tolvenor::cli {

namespace {

const std::string kLast = std::to_string(devices::kChipSockets - 1);

// One socket number: a single digit, nothing else (no sign, no spaces).
bool parse_socket(std::string_view s, int &out) {
    // '8' and '9' pass here; the range check in parse_chip_list refuses them, with the message for
    // an unknown chip.
    if (s.size() != 1 || s[0] < '0' || s[0] > '9') {
        return false;
    }
    out = s[0] - '0';
    return true;
}

} // namespace

Result<ChipSockets> parse_chip_list(std::string_view text) {
    ChipSockets chips{};
    // Has to return before the loop, where an empty item is an error; that is also why "0," fails.
    if (text.empty()) {
        return chips;
    }
    std::size_t pos = 0;
    while (true) {
        const std::size_t comma = text.find(',', pos);
        const std::string_view item =
            text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        const std::size_t equals = item.find('=');
        const std::string_view sockets = item.substr(0, equals);
        devices::ChipKind kind = devices::kBenchChip;
        if (equals != std::string_view::npos) {
            const std::string_view name = item.substr(equals + 1);
            const auto found = devices::find_chip_kind(name);
            if (!found) {
                return Error{"unknown chip kind \"" + std::string(name) + "\" in \"" + std::string(text) +
                             "\": kinds are " + devices::chip_kind_names()};
            }
            kind = *found;
        }
        const std::size_t dash = sockets.find('-');
        int first = 0;
        int last = 0;
        // A lone socket is a range of one: "5" gives first = last = 5. The comma expression ends
        // in true, so copying socket 0 does not count as a failure. In "1-2-3" the second part is
        // "2-3", which parse_socket refuses.
        const bool ok = dash == std::string_view::npos ? parse_socket(sockets, first) && ((last = first), true)
                                                       : parse_socket(sockets.substr(0, dash), first) &&
                                                             parse_socket(sockets.substr(dash + 1), last);
        if (!ok) {
            return Error{"invalid chip list \"" + std::string(text) + "\": \"" + std::string(item) +
                         "\" is not a socket 0.." + kLast + " or a range such as 5-7, with =KIND or not"};
        }
        // Both ends must be below kChipSockets before the loop further down uses them as indexes.
        for (int socket : {first, last}) {
            if (socket >= devices::kChipSockets) {
                return Error{"unknown chip " + std::to_string(socket) + " in \"" + std::string(text) +
                             "\": sockets are 0 to " + kLast};
            }
        }
        if (first > last) {
            return Error{"invalid chip range \"" + std::string(sockets) + "\": the first socket is above the last"};
        }
        // Naming a socket twice is accepted when the kinds agree: "0-3,2" passes, while
        // "0-3,2=24c256" fails because 0-3 has already put the bench's own kind in socket 2.
        for (int s = first; s <= last; ++s) {
            auto &socket = chips[static_cast<std::size_t>(s)];
            if (socket.has_value() && *socket != kind) {
                return Error{"socket " + std::to_string(s) + " is given two kinds in \"" + std::string(text) +
                             "\": " + std::string(socket->name) + " and " + std::string(kind.name)};
            }
            socket = kind;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        pos = comma + 1;
    }
    if (const auto clash = devices::address_clash(chips)) {
        return Error{"chips that cannot share the bus in \"" + std::string(text) + "\": " + *clash};
    }
    return chips;
}

std::string format_chip_list(const ChipSockets &chips) {
    std::string out;
    int s = 0;
    while (s < devices::kChipSockets) {
        const auto &kind = chips[static_cast<std::size_t>(s)];
        if (!kind.has_value()) {
            ++s;
            continue;
        }
        int e = s;
        // An empty neighbour compares unequal to a kind, so a gap ends the run just as a change of
        // kind does. With 24c256 in 0 to 3 and the bench's own chip in 5, the passes give
        // "0-3=24c256", a skip at 4, then "5".
        while (e + 1 < devices::kChipSockets && chips[static_cast<std::size_t>(e + 1)] == kind) {
            ++e;
        }
        if (!out.empty()) {
            out += ',';
        }
        out += std::to_string(s);
        if (e > s) {
            out += '-' + std::to_string(e);
        }
        if (*kind != devices::kBenchChip) {
            out += '=' + std::string(kind->name);
        }
        s = e + 1;
    }
    return out;
}

} // namespace tolvenor::cli
