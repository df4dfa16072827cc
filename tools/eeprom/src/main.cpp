// tolvenor-eeprom: scan, read, write, verify, erase and test whole chips
// through the bench's console menu, on a board or on tolvenor-sim.
//
// Exit status: 0 done (test: every chip PASS); 1 a chip failed (test FAIL,
// verify mismatch, unreadable bytes, a failure the console reported);
// 2 error (bad input, no board, a reply that never came); 130 after Ctrl-C.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "console_text.h"
#include "image_file.h"
#include "jobs.h"
#include "link.h"
#include "menu_client.h"
#include "progress.h"
#include "range.h"
#include "serve_main.h"

using namespace tolvenor::eeprom;
using json = nlohmann::json;

namespace {

enum Exit { kOk = 0, kFail = 1, kError = 2, kInterrupted = 130 };

struct Options {
    std::string port, tcp;
    bool sim = false;
    std::string sim_program;
    std::vector<std::string> sim_args;
    std::string json_path;
    bool quiet = false;
    bool plan = false;
    double twr_ms = 5;
    // commands
    std::vector<std::string> banks;
    std::string bank;
    std::string range;
    std::string file, output;
    std::string at;
    bool allow_unreadable = false;
    bool no_verify = false;
    std::string patterns;
    std::uint64_t seed = 1;
    bool keep = false;
};

void on_sigint(int) { g_interrupted.store(true); }

int parse_bank(const std::string &s) {
    if (s.size() != 1 || s[0] < '0' || s[0] > '7') {
        throw CLI::ValidationError("BANK", "'" + s + "' is not a bank 0..7");
    }
    return s[0] - '0';
}

std::vector<int> parse_banks(const std::vector<std::string> &list, bool all_if_empty) {
    std::vector<int> out;
    for (const auto &item : list) {
        if (item == "all") {
            for (int b = 0; b < kBanks; ++b) {
                out.push_back(b);
            }
            continue;
        }
        // "0,2,5-7"
        std::size_t pos = 0;
        while (pos <= item.size()) {
            const auto comma = item.find(',', pos);
            const std::string part = item.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            const auto dash = part.find('-');
            if (dash == std::string::npos) {
                out.push_back(parse_bank(part));
            } else {
                for (int b = parse_bank(part.substr(0, dash)); b <= parse_bank(part.substr(dash + 1)); ++b) {
                    out.push_back(b);
                }
            }
            if (comma == std::string::npos) {
                break;
            }
            pos = comma + 1;
        }
    }
    if (out.empty() && all_if_empty) {
        for (int b = 0; b < kBanks; ++b) {
            out.push_back(b);
        }
    }
    return out;
}

Range range_or_chip(const std::string &text) {
    if (text.empty()) {
        return {0, kChipSize - 1};
    }
    std::string error;
    const auto r = parse_range(text, kChipSize, error);
    if (!r) {
        throw CLI::ValidationError("RANGE", error);
    }
    return *r;
}

std::string fmt_seconds(double s) {
    char buf[32];
    if (s >= 60) {
        std::snprintf(buf, sizeof buf, "%.0f min %.0f s", std::floor(s / 60), s - 60 * std::floor(s / 60));
    } else {
        std::snprintf(buf, sizeof buf, "%.2f s", s);
    }
    return buf;
}

Cells target_of(const Image &img, Range &r) {
    r = {img.origin, img.origin + static_cast<unsigned>(img.bytes.size()) - 1};
    return Cells(img.bytes.begin(), img.bytes.end());
}

std::string addresses(const std::vector<unsigned> &list, std::size_t max = 12) {
    std::string s;
    for (std::size_t i = 0; i < list.size() && i < max; ++i) {
        s += (i ? ", " : "") + text::hex(list[i], 4);
    }
    if (list.size() > max) {
        s += ", ... (" + std::to_string(list.size()) + " in all)";
    }
    return s;
}

void print_mismatches(const std::vector<Mismatch> &m, const char *what) {
    std::fprintf(stdout, "%zu %s:\n", m.size(), what);
    for (std::size_t i = 0; i < m.size() && i < 20; ++i) {
        std::fprintf(stdout, "  0x%04X expected %s read %s\n", m[i].address,
                     m[i].expected ? text::hex(*m[i].expected, 2).c_str() : "--",
                     m[i].read ? text::hex(*m[i].read, 2).c_str() : "??");
    }
    if (m.size() > 20) {
        std::fprintf(stdout, "  ... (all of them in the JSON report)\n");
    }
}

} // namespace

int main(int argc, char **argv) {
    if (const int status = tolvenor::serve::dispatch(argc, argv); status >= 0) {
        return status;
    }
    Options o;
    // Everything after "--" goes to the simulator that --sim starts.
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--" && i > 0) {
            for (int j = i + 1; j < argc; ++j) {
                o.sim_args.emplace_back(argv[j]);
            }
            break;
        }
        args.push_back(argv[i]);
    }

    CLI::App app{"tolvenor-eeprom: test, program, read and verify whole chips through the Tolvenor bench's menu"};
    app.footer(
        "Examples:\n"
        "  tolvenor-eeprom --port /dev/ttyACM0 scan\n"
        "  tolvenor-eeprom --port /dev/ttyACM0 read 2 -o chip2.bin\n"
        "  tolvenor-eeprom --port /dev/ttyACM0 write 2 firmware.hex\n"
        "  tolvenor-eeprom --sim test 0 1 --json result.json -- --eeprom-dir none --fault remove:chip=1,after=3000\n"
        "  tolvenor-eeprom --plan test 0\n"
        "Exit status: 0 done/PASS, 1 FAIL or mismatch, 2 error, 130 interrupted.");
    app.require_subcommand(1);
    app.fallthrough(); // the common options may follow the command too
    auto *link_group = app.add_option_group("connection", "where the bench is (exactly one)");
    link_group->add_option("--port", o.port, "a board's serial port (115200 8N1, raw, exclusive)");
    link_group->add_option("--tcp", o.tcp, "HOST:PORT of tolvenor-sim --serial tcp:PORT");
    link_group->add_flag("--sim", o.sim,
                         "start tolvenor-sim (as fast as it goes, on a pseudo-terminal); its options after --");
    link_group->require_option(0, 1);
    app.add_option("--sim-program", o.sim_program, "the tolvenor-sim to start (default: beside this program)");
    app.add_option("--json", o.json_path, "write the whole result as JSON");
    app.add_flag("-q,--quiet", o.quiet, "no progress on stderr");
    app.add_flag("--plan", o.plan,
                 "print the board time the job needs on a real board (115200 baud, 100 kHz bus), and stop");
    app.add_option("--twr", o.twr_ms, "the chips' write-cycle time for --plan, ms")->check(CLI::Range(0.0, 100.0));

    auto *scan = app.add_subcommand("scan", "which banks hold a chip that answers");
    scan->add_option("BANKS", o.banks, "banks to look at (default: all), e.g. 0 2 5-7");
    auto *read = app.add_subcommand("read", "read a bank (or a range) into a file: binary, or Intel HEX by extension");
    read->add_option("BANK", o.bank, "bank 0..7")->required();
    read->add_option("RANGE", o.range, "FROM:TO, both included (decimal or 0x hex); default the whole chip");
    read->add_option("-o,--output", o.output, "file to write (.hex/.ihex: Intel HEX)")->required();
    read->add_flag("--allow-unreadable", o.allow_unreadable,
                   "exit 0 even when bytes could not be read (\"??\" in the dump)");
    auto *write = app.add_subcommand("write", "write a file to a bank: only the bytes that differ, then verify");
    write->add_option("BANK", o.bank, "bank 0..7")->required();
    write->add_option("FILE", o.file, "binary file, or Intel HEX by extension")->required();
    write->add_option("--at", o.at, "address of a binary file's first byte (default 0)");
    write->add_flag("--no-verify", o.no_verify, "do not read back");
    auto *verify = app.add_subcommand("verify", "compare a bank with a file");
    verify->add_option("BANK", o.bank, "bank 0..7")->required();
    verify->add_option("FILE", o.file, "binary file, or Intel HEX by extension")->required();
    verify->add_option("--at", o.at, "address of a binary file's first byte (default 0)");
    auto *erase =
        app.add_subcommand("erase", "erase a bank (bank erase) or a range (byte erases) to 0xFF, then verify");
    erase->add_option("BANK", o.bank, "bank 0..7")->required();
    erase->add_option("RANGE", o.range, "FROM:TO; default the whole chip");
    erase->add_flag("--no-verify", o.no_verify, "do not read back");
    auto *test =
        app.add_subcommand("test", "EEPROM test: bank erase, then patterns written and read back; PASS/FAIL per chip");
    test->add_option("BANKS", o.banks, "banks to test, e.g. 0 1 or 0-7")->required();
    test->add_option("--patterns", o.patterns, "erase,zeros,checker,address,random (default: all, in this order)");
    test->add_option("--seed", o.seed, "seed of the random pattern");
    test->add_option("--range", o.range, "FROM:TO: test only these addresses (default the whole chip)");
    test->add_flag("--keep", o.keep, "save the chip first and restore it afterwards");

    try {
        app.parse(static_cast<int>(args.size()), args.data());
    } catch (const CLI::ParseError &e) {
        return app.exit(e);
    }
    if (!o.sim_args.empty() && !o.sim) {
        std::cerr << "tolvenor-eeprom: options after -- are for the simulator, and need --sim\n";
        return kError;
    }
    if (!o.plan && o.port.empty() && o.tcp.empty() && !o.sim) {
        std::cerr << "tolvenor-eeprom: say where the bench is: --port DEVICE, --tcp HOST:PORT or --sim (or --plan)\n";
        return kError;
    }

    json report{{"tool", "tolvenor-eeprom"}};
    int status = kOk;
    const auto t0 = Clock::now();
    BoardModel model;
    model.write_cycle = o.twr_ms / 1000.0;
    auto write_json = [&]() -> bool {
        if (o.json_path.empty()) {
            return true;
        }
        report["wall_seconds"] = std::chrono::duration<double>(Clock::now() - t0).count();
        std::ofstream f(o.json_path, std::ios::trunc);
        f << report.dump(2) << '\n';
        if (!f) {
            std::cerr << "tolvenor-eeprom: cannot write " << o.json_path << '\n';
            return false;
        }
        return true;
    };

    try {
        std::vector<int> banks;
        Range range{0, kChipSize - 1};
        std::optional<Image> image;
        const std::string command = app.get_subcommands().front()->get_name();
        report["command"] = command;
        if (!o.bank.empty()) {
            o.banks = {o.bank};
        }
        banks = parse_banks(o.banks, command == "scan");
        if (command != "scan" && command != "test") {
            range = range_or_chip(o.range);
        }
        if (command == "test" && !o.range.empty()) {
            range = range_or_chip(o.range);
        }
        unsigned at = 0;
        if (!o.at.empty()) {
            std::string error;
            const auto a = parse_number(o.at, kChipSize - 1, error);
            if (!a) {
                throw CLI::ValidationError("--at", error);
            }
            at = *a;
        }
        if (command == "write" || command == "verify") {
            image = load_image(o.file, at, kChipSize);
        }
        TestOptions topt;
        topt.range = range;
        topt.seed = o.seed;
        topt.keep = o.keep;
        if (!o.patterns.empty()) {
            std::string error;
            const auto p = parse_patterns(o.patterns, error);
            if (!p) {
                throw CLI::ValidationError("--patterns", error);
            }
            topt.patterns = *p;
        }

        if (o.plan) {
            // A board's time for the job, from the texts the console sends.
            const int bank = banks.empty() ? 0 : banks.front();
            double t = predict(select_bank_steps(bank), model);
            std::string what;
            if (command == "scan") {
                t = 0;
                for (int b : banks) {
                    t += predict(select_bank_steps(b), model) + predict(dump_steps(0, 0), model, b, 0, 0);
                }
                what = "scan of " + std::to_string(banks.size()) + " bank(s)";
            } else if (command == "read" || command == "verify") {
                Range r = range;
                if (image) {
                    target_of(*image, r);
                }
                t += predict(dump_steps(r.first, r.last), model, bank, r.first, r.last);
                what = command + " of " + std::to_string(r.size()) + " bytes";
            } else if (command == "write") {
                Range r;
                const Cells target = target_of(*image, r);
                // Unknown contents: every byte counted as different.
                const WritePlan p = plan_write(bank, r, Cells(r.size()), target, model);
                const double dump = predict(dump_steps(r.first, r.last), model, bank, r.first, r.last);
                t += dump + p.seconds() + (o.no_verify ? 0 : dump);
                what = "write of " + std::to_string(r.size()) + " bytes, every byte different" +
                       (p.use_erase() ? " (bank erase first)" : "") + ", read first" +
                       (o.no_verify ? "" : " and verified");
            } else if (command == "erase") {
                const bool whole = range.size() == kChipSize;
                if (whole) {
                    t += predict(erase_bank_steps(bank), model);
                } else {
                    for (unsigned a = range.first; a <= range.last; ++a) {
                        t += predict(erase_byte_steps(bank, a), model);
                    }
                }
                if (!o.no_verify) {
                    t += predict(dump_steps(range.first, range.last), model, bank, range.first, range.last);
                }
                what = whole ? "bank erase" : "byte erase of " + std::to_string(range.size()) + " bytes";
            } else if (command == "test") {
                t = 0;
                for (int b : banks) {
                    t += predict_test(b, topt, model);
                }
                what = "test of " + std::to_string(banks.size()) + " bank(s), " + std::to_string(range.size()) +
                       " bytes each";
            }
            std::printf("%s: %s of board time (%.1f s) at 115200 baud, %.1f ms write cycles, 100 kHz bus\n",
                        what.c_str(), fmt_seconds(t).c_str(), t, o.twr_ms);
            report["plan_seconds"] = t;
            report["plan"] = what;
            return write_json() ? kOk : kError;
        }

        std::unique_ptr<Link> link;
        if (!o.port.empty()) {
            link = open_serial_port(o.port);
        } else if (!o.tcp.empty()) {
            link = open_tcp(o.tcp);
        } else {
            link = spawn_simulator(o.sim_program.empty() ? default_simulator_path() : o.sim_program, o.sim_args);
        }
        report["link"] = link->describe();

        std::signal(SIGINT, on_sigint);
        std::signal(SIGTERM, on_sigint);
        Progress progress(Progress::mode_for_stderr(o.quiet));
        MenuClient client(*link, ClientTiming::for_link(*link));
        Session s{client, progress, model};
        client.on_event = [&s](const std::string &e) { s.event(e); };
        client.attach();
        const auto job_start = Clock::now(); // the job itself, without the simulator's start-up

        try {
            if (command == "scan") {
                json found = json::array();
                for (int b : banks) {
                    if (g_interrupted) {
                        throw Interrupted();
                    }
                    const bool present = bank_present(s, b);
                    std::printf("bank %d: %s\n", b, present ? "chip answers" : "absent (no chip answers)");
                    found.push_back({{"bank", b}, {"present", present}});
                }
                report["banks"] = found;
            } else if (command == "read") {
                const int bank = banks.front();
                const Cells cells = read_cells(s, bank, range, "read bank " + std::to_string(bank));
                std::vector<unsigned> unreadable;
                for (unsigned i = 0; i < cells.size(); ++i) {
                    if (!cells[i]) {
                        unreadable.push_back(range.first + i);
                    }
                }
                save_image(o.output, Image{range.first, cells});
                std::printf("bank %d %s: %u bytes read into %s\n", bank, to_string(range).c_str(), range.size(),
                            o.output.c_str());
                report["bank"] = bank;
                report["range"] = {{"first", range.first}, {"last", range.last}};
                report["unreadable"] = unreadable;
                if (!unreadable.empty()) {
                    std::printf("%zu byte(s) could not be read (%s)%s: %s\n", unreadable.size(), "\"??\" in the dump",
                                is_intel_hex_path(o.output) ? ", left out of the file" : ", 0xFF in the file",
                                addresses(unreadable).c_str());
                    if (!o.allow_unreadable) {
                        status = kFail;
                    }
                }
            } else if (command == "write" || command == "verify") {
                const int bank = banks.front();
                Range r;
                const Cells target = target_of(*image, r);
                report["bank"] = bank;
                report["range"] = {{"first", r.first}, {"last", r.last}};
                const Cells current =
                    read_cells(s, bank, r, (command == "write" ? "read bank " : "verify bank ") + std::to_string(bank));
                if (command == "write") {
                    WriteOutcome w = write_cells(s, bank, r, current, target, "write bank " + std::to_string(bank));
                    if (w.interrupted) {
                        std::printf("bank %d: interrupted after %u byte(s) written (%u already held their value); "
                                    "not verified\n",
                                    bank, w.written, w.unchanged);
                        report["passes"] = json::array({{{"written", w.written}, {"unchanged", w.unchanged}}});
                        throw Interrupted();
                    }
                    std::printf("bank %d: %u byte(s) written, %u already held their value%s\n", bank, w.written,
                                w.unchanged, w.bank_erased ? " (after a bank erase)" : "");
                    json passes = json::array();
                    passes.push_back({{"written", w.written},
                                      {"unchanged", w.unchanged},
                                      {"bank_erased", w.bank_erased},
                                      {"console_failures", w.failed}});
                    std::vector<Mismatch> bad;
                    if (!o.no_verify) {
                        // Read back; bytes that did not take are written once more.
                        for (int pass = 0; pass < 2; ++pass) {
                            const Cells back = read_cells(s, bank, r, "verify bank " + std::to_string(bank));
                            bad = compare(r, target, back);
                            if (bad.empty() || pass == 1) {
                                break;
                            }
                            s.event(std::to_string(bad.size()) +
                                    " byte(s) did not read back as written; writing them again");
                            const auto resets = w.resets;
                            w = write_cells(s, bank, r, back, target, "rewrite bank " + std::to_string(bank), false);
                            w.resets.insert(w.resets.begin(), resets.begin(), resets.end());
                            passes.push_back({{"written", w.written}, {"console_failures", w.failed}});
                        }
                        report["mismatches"] = to_json(bad);
                        if (bad.empty()) {
                            std::printf("bank %d: verified, %u bytes match\n", bank, r.size());
                        } else {
                            print_mismatches(bad, "byte(s) differ from the file after writing");
                            status = kFail;
                        }
                    }
                    report["passes"] = passes;
                    if (!w.resets.empty()) {
                        std::printf("the board restarted while writing: %s (written again after)\n",
                                    addresses(w.resets).c_str());
                    }
                    if (!w.failed.empty()) {
                        std::printf("the console reported failed writes at: %s\n", addresses(w.failed).c_str());
                        status = kFail;
                    }
                } else {
                    const auto bad = compare(r, target, current);
                    report["mismatches"] = to_json(bad);
                    if (bad.empty()) {
                        std::printf("bank %d: %u bytes match %s\n", bank, r.size(), o.file.c_str());
                    } else {
                        print_mismatches(bad, "byte(s) differ");
                        status = kFail;
                    }
                }
            } else if (command == "erase") {
                const int bank = banks.front();
                report["bank"] = bank;
                report["range"] = {{"first", range.first}, {"last", range.last}};
                std::vector<unsigned> failed;
                if (range.size() == kChipSize) {
                    progress.message("tolvenor-eeprom: bank erase of bank " + std::to_string(bank));
                    if (!client.erase_bank(bank)) {
                        failed.push_back(0);
                    }
                } else {
                    const WriteOutcome w = write_cells(s, bank, range, Cells(range.size()), Cells(range.size(), 0xFF),
                                                       "erase bank " + std::to_string(bank), false);
                    failed = w.failed;
                    if (w.interrupted) {
                        std::printf("bank %d: interrupted after %u byte erase(s)\n", bank, w.written);
                        throw Interrupted();
                    }
                }
                report["console_failures"] = failed;
                if (!failed.empty()) {
                    std::printf("the console reported a failed erase%s\n",
                                range.size() == kChipSize ? " of the bank" : (" at: " + addresses(failed)).c_str());
                    status = kFail;
                }
                if (!o.no_verify) {
                    const Cells back = read_cells(s, bank, range, "verify bank " + std::to_string(bank));
                    const auto bad = compare(range, Cells(range.size(), 0xFF), back);
                    report["mismatches"] = to_json(bad);
                    if (!bad.empty()) {
                        print_mismatches(bad, "byte(s) not erased");
                        status = kFail;
                    } else {
                        std::printf("bank %d %s: erased and verified\n", bank, to_string(range).c_str());
                    }
                }
            } else if (command == "test") {
                json results = json::array();
                bool any_fail = false;
                for (int b : banks) {
                    if (g_interrupted) {
                        throw Interrupted();
                    }
                    progress.message("tolvenor-eeprom: testing bank " + std::to_string(b) + ", " +
                                     std::to_string(range.size()) + " bytes, predicted board time " +
                                     fmt_seconds(predict_test(b, topt, model)));
                    json r = test_bank(s, b, topt);
                    std::printf("bank %d: %s", b, r["verdict"].get<std::string>().c_str());
                    if (r.contains("phases")) {
                        for (const auto &ph : r["phases"]) {
                            if (ph.contains("interrupted")) {
                                std::printf("\n  %s: interrupted", ph["pattern"].get<std::string>().c_str());
                                continue;
                            }
                            const auto nbad = ph["bad_cells"].size(), nun = ph["unreadable"].size(),
                                       nfail = ph["console_failures"].size();
                            if (nbad + nun + nfail == 0) {
                                continue;
                            }
                            std::printf("\n  %s: %zu bad cell(s), %zu unreadable, %zu console failure(s)",
                                        ph["pattern"].get<std::string>().c_str(), nbad, nun, nfail);
                            for (std::size_t i = 0; i < nbad && i < 8; ++i) {
                                const auto &c = ph["bad_cells"][i];
                                std::printf("\n    0x%04X expected %02X read %02X", c["address"].get<unsigned>(),
                                            c["expected"].get<unsigned>(), c["read"].get<unsigned>());
                            }
                            for (std::size_t i = 0; i < nfail && i < 8; ++i) {
                                const auto &f = ph["console_failures"][i];
                                const std::string where =
                                    f.contains("address") ? " at 0x" + text::hex(f["address"].get<unsigned>(), 4) : "";
                                if (f["operation"] == "board reset") {
                                    std::printf("\n    the board restarted%s",
                                                f.contains("address") ? (" while writing" + where.substr(3)).c_str()
                                                                      : "");
                                } else {
                                    std::printf("\n    console: failed %s%s", f["operation"].get<std::string>().c_str(),
                                                where.c_str());
                                }
                            }
                            if (nbad > 8 || nfail > 8) {
                                std::printf("\n    ... (all of them in the JSON report)");
                            }
                            if (ph.contains("wraparound")) {
                                std::printf("\n    address wrap-around: %s",
                                            ph["wraparound"]["detail"].get<std::string>().c_str());
                            }
                        }
                    }
                    std::printf("\n  (%s)\n", fmt_seconds(r["seconds"].get<double>()).c_str());
                    std::fflush(stdout);
                    if (r["verdict"] == "FAIL") {
                        any_fail = true;
                    }
                    results.push_back(r);
                    if (r["verdict"] == "INTERRUPTED") {
                        report["banks"] = results;
                        throw Interrupted();
                    }
                }
                report["banks"] = results;
                if (any_fail) {
                    status = kFail;
                }
            }
        } catch (const Interrupted &) {
            progress.finish();
            std::fprintf(stderr, "tolvenor-eeprom: interrupted; the board is at its menu\n");
            status = kInterrupted;
        } catch (const BoardReset &e) {
            progress.finish();
            std::fprintf(stderr, "tolvenor-eeprom: %s; the job stopped there (the board is at its menu again)\n",
                         e.what());
            report["error"] = e.what();
            status = kError;
        }
        report["job_seconds"] = std::chrono::duration<double>(Clock::now() - job_start).count();
        report["events"] = s.events;
        report["resyncs"] = client.resyncs();
    } catch (const CLI::ValidationError &e) {
        std::cerr << "tolvenor-eeprom: " << e.what() << '\n';
        return kError;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "\ntolvenor-eeprom: %s\n", e.what());
        report["error"] = e.what();
        status = kError;
    }
    report["result"] = status == kOk            ? "pass"
                       : status == kFail        ? "fail"
                       : status == kInterrupted ? "interrupted"
                                                : "error";
    if (!write_json() && status == kOk) {
        status = kError;
    }
    return status;
}
