// Differential soak: the same seeded key sequence typed into the console
// built for the host (the firmware's console, EEPROM driver and receive path
// on the driver-library double) and into the real image on the simulated
// board. Both sides must send the same bytes for every key and keep the same
// chip contents. Chips are pulled out, put back, made to refuse a data byte
// or to never end a write cycle between keys, on both sides alike.
//
// A key is typed only once the board is idle and waiting: the console holds
// one character, so keys typed into a busy console would be lost in a way
// that depends on timing, not on the firmware's logic.
//
//   soak [--keys N] [--seed S] [--image ELF]   (--help for more)
// Exit status 0 when no divergence was found, 1 at the first one, 2 for a
// bad command line.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>

#include "host_console.h"
#include "tolvenor/command_line/options.h"
#include "tolvenor/mcu/bench.h"

namespace {

using tolvenor::devices::Eeprom24;
using tolvenor::devices::Nanos;
using namespace tolvenor::devices; // _ms

constexpr int kSockets = tolvenor::devices::kChipSockets;
// The console takes addresses below the size of the chip it was written for.
constexpr unsigned kAddresses = tolvenor::devices::kBenchChip.size;
// Longer than any silence inside an operation (the dump's 5 ms pause between
// bytes; acknowledge polling keeps the bus busy), so the board is idle.
constexpr Nanos kQuiet = 12_ms;

// The real image on the simulated board.
class ImageSide {
public:
    ImageSide(const std::string &image, const tolvenor::devices::ChipSockets &chips) {
        tolvenor::mcu::BenchOptions o;
        o.image = image;
        o.chips = chips;
        bench_ = std::make_unique<tolvenor::mcu::Bench>(o);
        bench_->run_until(1'100_ms);
        bench_->run_until_quiet(20_ms, 200_ms);
    }
    std::string type(std::uint8_t key) {
        const std::size_t before = bench_->serial_output().size();
        bench_->type(std::string_view(reinterpret_cast<const char *>(&key), 1));
        bench_->run_until_quiet(kQuiet, 60'000_ms);
        return bench_->serial_text().substr(before);
    }
    tolvenor::mcu::Bench &bench() { return *bench_; }

private:
    std::unique_ptr<tolvenor::mcu::Bench> bench_;
};

// Key sequences shaped like a person's sessions, with stray keys mixed in.
class KeyStream {
public:
    explicit KeyStream(std::uint64_t seed) : rng_(seed) {}

    std::string next_action() {
        const unsigned pick = below(1000);
        if (pick < 220) {
            return std::string("1") + static_cast<char>('0' + below(10));
        }
        if (pick < 430) {
            return "3" + address() + "\r" + static_cast<char>(below(256));
        }
        if (pick < 580) {
            return "4" + address() + "\r";
        }
        if (pick < 750) {
            const unsigned start = below(kAddresses);
            const unsigned end = below(10) == 0 ? start - std::min(start, below(5)) : start + below(24);
            return "5" + std::to_string(start) + "\r" + std::to_string(std::min(end, 9999u)) + "\r";
        }
        if (pick < 755) {
            return "2";
        }
        std::string junk(1 + below(3), '\0');
        for (char &c : junk) {
            c = static_cast<char>(below(256));
        }
        return junk;
    }
    unsigned below(unsigned n) { return static_cast<unsigned>(rng_() % n); }

private:
    std::string address() {
        // Mostly valid, sometimes past the end or with no digits at all.
        switch (below(10)) {
        case 0: return "";
        case 1: return std::to_string(kAddresses + below(10000 - kAddresses));
        default: return std::to_string(below(kAddresses));
        }
    }
    std::mt19937_64 rng_;
};

std::string escape(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        char buf[8];
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

struct Args {
    std::uint64_t keys = 2000;
    std::uint64_t seed = 1;
    std::string image = TOLVENOR_FIRMWARE_ELF;
};

// "0=24c32,2=24c64,...", for the summary line.
std::string chip_list(const tolvenor::devices::ChipSockets &chips) {
    std::string out;
    for (int s = 0; s < kSockets; ++s) {
        if (const auto &k = chips[static_cast<std::size_t>(s)]) {
            out += (out.empty() ? "" : ",") + std::to_string(s) + "=" + std::string(k->name);
        }
    }
    return out.empty() ? "none" : out;
}

bool same_chips(HostConsole &host, ImageSide &image, std::string &why) {
    for (int s = 0; s < kSockets; ++s) {
        Eeprom24 *h = host.chip(s);
        Eeprom24 *i = image.bench().chip(s);
        if ((h == nullptr) != (i == nullptr)) {
            why = "socket " + std::to_string(s) + " differs in presence";
            return false;
        }
        if (h == nullptr) {
            continue;
        }
        const auto a = h->contents(), b = i->contents();
        if (a.size() != b.size()) {
            why = "chip " + std::to_string(s) + " differs in size";
            return false;
        }
        for (std::size_t k = 0; k < a.size(); ++k) {
            if (a[k] != b[k]) {
                why = "chip " + std::to_string(s) + " address " + std::to_string(k) + ": host " + std::to_string(a[k]) +
                      ", image " + std::to_string(b[k]);
                return false;
            }
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    Args args;
    CLI::App app{"soak: types the same seeded key sequence into the console built for the host and into the real\n"
                 "image on the simulated board, one key at a time once the board is idle, and stops at the first\n"
                 "key whose transcript or chip contents differ. Exit status 0 when none differ, 1 at the first\n"
                 "divergence, 2 for a bad command line.\n\n"
                 "Example:\n  soak --keys 100000 --seed 3",
                 "soak"};
    app.get_formatter()->column_width(22);
    app.add_option("--keys", args.keys, "How many keys to type (1 to 1000000000). Example: --keys 100000")
        ->transform(tolvenor::command_line::decimal())
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1'000'000'000}).description(""))
        ->default_str(std::to_string(args.keys))
        ->type_name("N");
    app.add_option("--seed", args.seed,
                   "Seed of the key sequence and of the chip faults between keys. Example: --seed 3")
        ->transform(tolvenor::command_line::decimal())
        ->default_str(std::to_string(args.seed))
        ->type_name("S");
    app.add_option("--image", args.image, "Firmware ELF the simulated board runs")
        ->check(CLI::ExistingFile.description(""))
        ->default_str(args.image)
        ->type_name("ELF");
    if (const auto status = tolvenor::command_line::parse(app, argc, argv)) {
        return *status;
    }

    const auto wall_start = std::chrono::steady_clock::now();
    KeyStream stream(args.seed);
    // Some sockets start empty: absent chips are a fault both sides model.
    // The others hold chips of every kind: smaller parts alias the
    // console's addresses, larger ones keep bytes it never reaches.
    tolvenor::devices::ChipSockets present{};
    for (auto &p : present) {
        if (stream.below(4) != 0) {
            p = tolvenor::devices::kTwoAddressByteKinds[stream.below(tolvenor::devices::kTwoAddressByteKinds.size())];
        }
    }

    HostConsole host(present);
    std::optional<ImageSide> image_side;
    try {
        image_side.emplace(args.image, present);
    } catch (const std::exception &e) { // not an image the bench can run
        std::cerr << "soak: " << e.what() << '\n';
        return 2;
    }
    ImageSide &image = *image_side;
    // A long soak says how far it got, on a terminal only (logs stay clean).
    const bool progress = ::isatty(STDERR_FILENO) != 0;

    std::uint64_t typed = 0, faults = 0;
    std::string why;
    while (typed < args.keys) {
        // Between keys, now and then, the same fault on both sides.
        if (stream.below(20) == 0) {
            const int s = static_cast<int>(stream.below(kSockets));
            ++faults;
            switch (stream.below(4)) {
            case 0:
                host.remove(s);
                image.bench().remove_chip(s);
                break;
            case 1:
                host.insert(s);
                image.bench().insert_chip(s);
                break;
            case 2:
                if (host.chip(s)) {
                    host.chip(s)->refuse_next_data_byte();
                }
                if (image.bench().chip(s)) {
                    image.bench().chip(s)->refuse_next_data_byte();
                }
                break;
            case 3:
                if (host.chip(s)) {
                    host.chip(s)->never_finish_writes();
                }
                if (image.bench().chip(s)) {
                    image.bench().chip(s)->never_finish_writes();
                }
                break;
            }
        }
        for (char k : stream.next_action()) {
            if (typed >= args.keys) {
                break;
            }
            const auto key = static_cast<std::uint8_t>(k);
            const std::string h = host.type(key);
            const std::string i = image.type(key);
            ++typed;
            if (progress && typed % 1000 == 0) {
                std::cerr << "\rsoak: " << typed << " / " << args.keys << " keys" << std::flush;
            }
            if (h != i) {
                if (progress) {
                    std::cerr << '\n';
                }
                std::cerr << "soak: seed " << args.seed << ", key " << typed << " (0x" << std::hex << int(key)
                          << std::dec << "): the transcripts differ\n  host:  \"" << escape(h) << "\"\n  image: \""
                          << escape(i) << "\"\n";
                return 1;
            }
        }
        if (!same_chips(host, image, why)) {
            if (progress) {
                std::cerr << '\n';
            }
            std::cerr << "soak: seed " << args.seed << ", after key " << typed << ": " << why << '\n';
            return 1;
        }
    }
    if (progress) {
        std::cerr << "\r\033[K" << std::flush;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    std::cout << "soak: seed " << args.seed << ", chips " << chip_list(present) << ": " << typed << " keys, " << faults
              << " chip faults, 0 divergences, " << image.bench().now() / 1'000'000 << " ms virtual, " << wall
              << " s wall\n";
    return 0;
}
