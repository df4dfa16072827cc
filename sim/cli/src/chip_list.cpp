#include "chip_list.h"

namespace tolvenor::cli {

namespace {

// One socket number: a single digit 0..7, nothing else (no sign, no spaces).
bool parse_socket(std::string_view s, int &out) {
    if (s.size() != 1 || s[0] < '0' || s[0] > '9') return false;
    out = s[0] - '0';
    return true;
}

} // namespace

std::variant<ChipSet, std::string> parse_chip_list(std::string_view text) {
    ChipSet chips{};
    if (text.empty()) return chips;
    std::size_t pos = 0;
    while (true) {
        const std::size_t comma = text.find(',', pos);
        const std::string_view item =
            text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        const std::size_t dash = item.find('-');
        int first = 0;
        int last = 0;
        const bool ok = dash == std::string_view::npos
                            ? parse_socket(item, first) && ((last = first), true)
                            : parse_socket(item.substr(0, dash), first) && parse_socket(item.substr(dash + 1), last);
        if (!ok)
            return "invalid chip list \"" + std::string(text) + "\": \"" + std::string(item) +
                   "\" is not a socket 0..7 or a range such as 5-7";
        for (int socket : {first, last}) {
            if (socket >= devices::kChipSockets)
                return "unknown chip " + std::to_string(socket) + " in \"" + std::string(text) +
                       "\": sockets are 0 to 7";
        }
        if (first > last) return "invalid chip range \"" + std::string(item) + "\": the first socket is above the last";
        for (int s = first; s <= last; ++s) chips[static_cast<std::size_t>(s)] = true;
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return chips;
}

std::string format_chip_list(const ChipSet &chips) {
    std::string out;
    int s = 0;
    while (s < devices::kChipSockets) {
        if (!chips[static_cast<std::size_t>(s)]) {
            ++s;
            continue;
        }
        int e = s;
        while (e + 1 < devices::kChipSockets && chips[static_cast<std::size_t>(e + 1)]) ++e;
        if (!out.empty()) out += ',';
        out += std::to_string(s);
        if (e > s) out += '-' + std::to_string(e);
        s = e + 1;
    }
    return out;
}

} // namespace tolvenor::cli
