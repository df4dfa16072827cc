// tolvenor-eeprom's dump parser on arbitrary replies, cut into arbitrary
// pieces. Whatever the pieces, the verdict and the cells are the same; a
// finished dump has one cell per address, and is exactly the text the
// console sends for those cells.
#include <cstdint>
#include <string>

#include "console_text.h"
#include "dump_parser.h"
#include "fuzz_check.h"

using namespace tolvenor::eeprom;

namespace {

std::string dump_text(int bank, unsigned first, unsigned last, const std::vector<std::optional<std::uint8_t>> &cells) {
    std::string s = text::dump_head(bank, first, last);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        s += cells[i] ? text::hex(*cells[i], 2) + " " : "?? ";
        if ((i + 1) % 16 == 0) {
            s += text::dump_row_break(first + static_cast<unsigned>(i) + 1);
        }
    }
    return s + text::back_to_menu(bank);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    // Header bytes: the bank, the first address, the count (1..40), the piece size.
    const int bank = data[0] % 9;
    const unsigned first = (data[1] * 37u) % 8192;
    const unsigned last = std::min(8191u, first + data[2] % 40);
    const std::size_t piece = 1 + data[3] % 16;
    std::string body(reinterpret_cast<const char *>(data + 4), size - 4);
    // Half the inputs start from the true dump, so the parser's far paths are reached.
    if ((data[0] & 0x80) != 0) {
        std::vector<std::optional<std::uint8_t>> cells;
        for (unsigned a = first; a <= last; ++a) {
            cells.emplace_back(static_cast<std::uint8_t>(a * 7));
        }
        const std::string good = dump_text(bank, first, last, cells);
        body = good.substr(0, good.size() * (body.empty() ? 1 : static_cast<unsigned char>(body[0])) / 255) + body;
    }

    DumpParser whole(bank, first, last);
    whole.feed(body);
    DumpParser pieces(bank, first, last);
    for (std::size_t at = 0; at < body.size(); at += piece) {
        pieces.feed(std::string_view(body).substr(at, piece));
    }
    FUZZ_CHECK(whole.state() == pieces.state(), "state %d whole, %d in pieces of %zu", static_cast<int>(whole.state()),
               static_cast<int>(pieces.state()), piece);
    FUZZ_CHECK(whole.cells() == pieces.cells(), "cells differ in pieces of %zu", piece);
    FUZZ_CHECK(whole.cells_seen() <= last - first + 1, "%zu cells for %u addresses", whole.cells_seen(),
               last - first + 1);
    if (whole.state() == Heard::Done) {
        FUZZ_CHECK(whole.cells().size() == last - first + 1, "done with %zu cells", whole.cells().size());
        const std::string expected = dump_text(bank, first, last, whole.cells());
        FUZZ_CHECK(whole.heard().substr(0, expected.size()) == expected, "a dump that is not the console's text");
    }
    return 0;
}
