/*
 * Runs the page's jobs on one board and turns what the eeprom library says into JSON.
 * Bench::connect opens a line and wraps it in a LibraryBench, whose jobs pass their work as a body
 * to guarded; that finds the menu again if needed, runs the body and fills in events, times and
 * the verdict of a failed job. The menu client talks through a TracingLink, so the trace and the
 * key count grow as a side effect of any job. Cancel reaches a running job through the one
 * g_cancel flag. The free functions at the end check the page's inputs and predict board time
 * without touching a board.
 */
#include "bench_jobs.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include "commands/command.h"
#include "console_text.h"
#include "image_file.h"
#include "jobs.h"
#include "link.h"
#include "menu_client.h"
#include "patterns.h"
#include "progress.h"
#include "range.h"

namespace tolvenor::serve {

namespace ee = tolvenor::eeprom;
using json = nlohmann::json;

namespace {

// As the console tool reads: a dump this long lets Cancel wait a few seconds at most.
constexpr unsigned kDumpChunk = 512;
// Writes between two progress reports: small enough for a smooth bar, and
// free on the line (the bank stays selected between chunks).
constexpr unsigned kWriteChunk = 8;
// A board that keeps restarting is not worth writing to (as the console tool).
constexpr std::size_t kResetLimit = 3;
// The trace keeps the end of a long job.
constexpr std::size_t kTraceLimit = 512 * 1024;

// Cancel, as Ctrl-C is on the command line: the session of the job in
// progress watches it; one job runs at a time per server.
std::atomic<int> g_cancel{0};

ee::Range to_range(Span s) { return {s.first, s.last}; }
json range_json(Span s) { return {{"first", s.first}, {"last", s.last}}; }

// The line as the menu client sees it, with each key and reply written down
// for the trace and the keys counted for a test's progress.
class TracingLink final : public ee::ForwardingLink {
public:
    using ForwardingLink::ForwardingLink;
    void send(std::uint8_t byte) override {
        // The byte goes out before it is noted, so a send that throws leaves no key in the trace
        // and none in the count.
        ForwardingLink::send(byte);
        note('>', std::string(1, static_cast<char>(byte)));
        ++keys_;
        if (on_key) {
            on_key(keys_);
        }
    }
    std::string receive(std::chrono::steady_clock::time_point until) override {
        std::string got = ForwardingLink::receive(until);
        if (!got.empty()) {
            note('<', got);
        }
        return got;
    }

    // Also sets the key count to zero, which test relies on: its progress compares the keys sent
    // since this call with the keys expected.
    void restart_trace() {
        trace_.clear();
        dir_ = 0;
        keys_ = 0;
    }
    const std::string &trace() const { return trace_; }
    std::function<void(std::size_t)> on_key;

private:
    void note(char dir, const std::string &bytes) {
        // A new line starts only when the direction changes, so a run of single keys reads as one
        // "keys:" line until the board replies.
        if (dir != dir_) {
            trace_ += trace_.empty() ? "" : "\n";
            trace_ += dir == '>' ? "keys:    " : "replies: ";
            dir_ = dir;
        }
        trace_ += ee::printable(bytes, bytes.size());
        if (trace_.size() > kTraceLimit) {
            // Cutting to half the limit leaves room to grow: past 524288 characters the last
            // 262144 stay, and the next cut is far off instead of coming with each byte. The text
            // kept may begin in the middle of a line.
            trace_.erase(0, trace_.size() - kTraceLimit / 2);
            trace_.insert(0, "...\n");
        }
    }
    std::string trace_;
    char dir_ = 0;
    std::size_t keys_ = 0;
};

// Reads back the JSON that parse_test_options builds. The pattern list is dereferenced without a
// look at the error, so options from elsewhere must first go through that function.
ee::TestOptions test_options(const json &j) {
    ee::TestOptions o;
    o.range = {j.at("range").at("first").get<unsigned>(), j.at("range").at("last").get<unsigned>()};
    o.seed = j.at("seed").get<std::uint64_t>();
    o.keep = j.at("keep").get<bool>();
    std::string error;
    o.patterns = *ee::parse_patterns(j.at("patterns").get<std::string>(), error);
    return o;
}

struct Write {
    unsigned written = 0, unchanged = 0;
    bool bank_erased = false;
    std::vector<unsigned> failed, resets;
    bool interrupted = false;
};

// Copies n cells starting at index from, counted from the start of the vector and not as a chip
// address; from + n must not pass the end.
Cells slice(const Cells &c, std::size_t from, std::size_t n) {
    return Cells(c.begin() + static_cast<std::ptrdiff_t>(from), c.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// While a command of the console tool runs, its progress goes to the page.
class Observed {
public:
    Observed(ee::Progress &p, const JobHooks &h) : p_(p) {
        p_.observer = [&h](const std::string &label, std::size_t done, std::size_t total) {
            h.progress(label, done, total);
        };
    }
    // The observer holds a reference to the hooks of one job, so it has to be gone before that job
    // returns or throws.
    ~Observed() { p_.observer = nullptr; }
    Observed(const Observed &) = delete;
    Observed &operator=(const Observed &) = delete;

private:
    ee::Progress &p_;
};

class LibraryBench final : public Bench {
public:
    // A failure to reach the menu leaves the constructor as an exception, which connect turns into
    // BoardGone; no LibraryBench exists without an attached client.
    explicit LibraryBench(std::unique_ptr<ee::Link> raw) : link_(std::move(raw)) { fresh_client(); }

    std::string describe() const override { return link_.describe(); }

    bool alive() override {
        try {
            // The deadline is the present moment, as this is a poll and not a wait. Text heard
            // here passes through the tracing link, so it also lands at the end of the trace.
            const std::string heard = link_.receive(std::chrono::steady_clock::now());
            if (!heard.empty()) {
                // Text nobody asked for (a restart's banner): the client no
                // longer knows which bank the menu shows.
                stale_ = true;
            }
            return true;
        } catch (const ee::LinkError &) {
            return false;
        }
    }
    void start_trace() override { link_.restart_trace(); }
    std::string trace() const override { return link_.trace(); }

    json scan(const JobHooks &h) override {
        return guarded(h, [&](json &out) {
            // Collected apart from out and stored after the last bank, so a scan cancelled halfway
            // reports INTERRUPTED with no list of banks.
            json banks = json::array();
            for (int b = 0; b < kBankCount; ++b) {
                check_cancel();
                banks.push_back({{"bank", b}, {"present", ee::bank_present(*session_, b)}});
                h.progress("scan", static_cast<std::size_t>(b + 1), kBankCount);
            }
            out["banks"] = banks;
            out["verdict"] = "PASS";
        });
    }

    json read(int bank, Span r, const JobHooks &h, Cells &cells) override {
        return guarded(h, [&](json &out) {
            out["bank"] = bank;
            out["range"] = range_json(r);
            // cells is assigned only once the whole span has been read; if a cancel or an error
            // leaves read_range early, the caller's vector keeps what it held.
            cells = read_range(bank, r, "read bank " + std::to_string(bank), h);
            json unreadable = json::array();
            for (unsigned i = 0; i < cells.size(); ++i) {
                if (!cells[i]) {
                    // The index counts from the start of the span, the report uses chip addresses:
                    // index 3 of a read from 256 is listed as 259.
                    unreadable.push_back(r.first + i);
                }
            }
            out["unreadable"] = unreadable;
            out["verdict"] = unreadable.empty() ? "PASS" : "FAIL";
            // As the command line's read: a smaller chip is named, not passed.
            if (const auto size = ee::find_repeat(to_range(r), cells, chip_bytes())) {
                out["wraparound"] = {{"chip_bytes", *size}, {"detail", ee::repeat_text(*size)}};
                out["verdict"] = "FAIL";
            }
        });
    }

    // The command line's own write: it reads first, keeps what it replaces,
    // finds a smaller chip before writing, repairs a page a restart tore.
    json write(int bank, Span r, const Cells &target, bool verify, const JobHooks &h, Cells &after) override {
        return guarded(h, [&](json &out) {
            ee::Options o;
            o.command = "write";
            o.banks = {bank};
            // The image's origin and target decide what is written, while r.last only reaches the
            // report. target must therefore hold r.size() cells, or the range shown is not the
            // range written.
            o.image = ee::Image{r.first, target};
            o.file = "the page's file";
            o.no_verify = !verify;
            out["bank"] = bank;
            out["range"] = range_json(r);
            const Observed watching(progress_, h);
            char *said = nullptr;
            std::size_t said_size = 0;
            std::FILE *text = ::open_memstream(&said, &said_size);
            if (text == nullptr) {
                throw std::runtime_error("no memory for the write's words");
            }
            const std::unique_ptr<std::FILE, int (*)(std::FILE *)> closing(text, std::fclose);
            const auto words = [&] {
                // A memory stream brings its pointer and size up to date only on a flush or a
                // close, so said must not be read without this flush.
                std::fflush(text);
                out["said"] = std::string(said, said_size);
            };
            ee::Context c{o, session_.get(), out, text, &after};
            try {
                const int status = ee::find_command("write")->run(c);
                out["verdict"] = status == ee::kOk ? "PASS" : "FAIL";
            } catch (const ee::NoChip &e) {
                out["verdict"] = "FAIL";
                out["error"] = e.what();
            } catch (...) {
                // The command's words are saved before the exception goes on, because guarded
                // keeps the fields already in out when it turns the exception into a verdict.
                words();
                throw;
            }
            words();
        });
    }

    json verify(int bank, Span r, const Cells &target, const JobHooks &h, Cells &cells) override {
        return guarded(h, [&](json &out) {
            out["bank"] = bank;
            out["range"] = range_json(r);
            cells = read_range(bank, r, "verify bank " + std::to_string(bank), h);
            const auto bad = ee::compare(to_range(r), target, cells);
            out["mismatches"] = ee::to_json(bad);
            out["verdict"] = bad.empty() ? "PASS" : "FAIL";
        });
    }

    json erase(int bank, Span r, bool verify, const JobHooks &h) override {
        return guarded(h, [&](json &out) {
            const std::string b = "bank " + std::to_string(bank);
            out["bank"] = bank;
            out["range"] = range_json(r);
            std::vector<unsigned> failed;
            // Only a span covering the whole chip may use the bank erase, since that command would
            // also wipe the cells outside a smaller span. A smaller span is written with 0xFF cell
            // by cell.
            if (r.size() == chip_bytes()) {
                h.progress("bank erase of " + b, 0, 1);
                if (!client_->erase_bank(bank)) {
                    failed.push_back(0);
                }
                h.progress("bank erase of " + b, 1, 1);
            } else {
                // The present contents are passed as unknown, and an unknown cell differs from
                // 0xFF, so the progress total is the whole span: 20 cells give a total of 20.
                const Write w = write_range(bank, r, Cells(r.size()), Cells(r.size(), 0xFF), "erase " + b, false, h);
                failed = w.failed;
                // Leaves before the read-back, which would count the cells not yet reached as
                // mismatches. The number written so far goes out instead.
                if (w.interrupted) {
                    out["erased"] = w.written;
                    out["verdict"] = "INTERRUPTED";
                    return;
                }
            }
            out["console_failures"] = failed;
            bool ok = failed.empty();
            if (verify) {
                const Cells back = read_range(bank, r, "verify " + b, h);
                const auto bad = ee::compare(to_range(r), Cells(r.size(), 0xFF), back);
                out["mismatches"] = ee::to_json(bad);
                ok = ok && bad.empty();
            }
            out["verdict"] = ok ? "PASS" : "FAIL";
        });
    }

    json test(int bank, const json &options, const JobHooks &h) override {
        return guarded(h, [&](json &out) {
            const ee::TestOptions o = test_options(options);
            // The test is one call into the library: its progress is told by
            // the keys typed against the keys the plan types.
            const std::size_t expected = expected_keys(bank, o);
            const std::string label = "test bank " + std::to_string(bank);
            std::size_t shown = 0;
            link_.on_key = [&](std::size_t keys) {
                // Reports once per 64 keys or more, not on each key. The count is capped because
                // the test also types keys that expected leaves out, such as those of its reads.
                if (keys - shown >= 64) {
                    shown = keys;
                    h.progress(label, std::min(keys, expected), expected);
                }
            };
            // This replaces the whole object, so fields of our own can only be added after it.
            out = ee::to_json(ee::test_bank(*session_, bank, o));
            link_.on_key = nullptr;
            h.progress(label, expected, expected);
            out["cells"] = cell_kinds(out);
        });
    }

private:
    // Builds a new client and session on the same line and leads the board to its menu. The order
    // matters: the session is made from the client, and the event handler is in place before
    // attach, so what happens during attach is recorded. stale_ is cleared last; if attach throws,
    // a client that was stale stays so and the next job tries again.
    void fresh_client() {
        client_ = std::make_unique<ee::MenuClient>(link_, ee::ClientTiming::for_link(link_));
        session_ = std::make_unique<ee::Session>(ee::Session{*client_, progress_, {}});
        session_->cancel = &g_cancel;
        client_->on_event = [this](const std::string &e) { session_->event(e); };
        client_->attach();
        stale_ = false;
    }

    static void check_cancel() {
        if (g_cancel.load() > 0) {
            throw ee::Interrupted();
        }
    }

    // Every job: the board found at its menu first, the result's verdict,
    // events and time filled in, the line's death turned into BoardGone.
    template <class Body>
    json guarded(const JobHooks &h, Body body) {
        const auto t0 = std::chrono::steady_clock::now();
        json out = json::object();
        // Stays empty when finding the menu fails, and the result then has no board_seconds.
        std::optional<ee::BoardWork> work0;
        // Replaces whatever the last cancel left behind. A Cancel that came while this job waited
        // is taken from the hook, so a read stops before its first dump.
        g_cancel.store(h.cancelled && h.cancelled() ? 1 : 0);
        try {
            if (stale_) {
                fresh_client();
            }
            // Taken after fresh_client because the counter belongs to the client: a mark from the
            // old one would not fit the new one's count. The events are emptied here too, so the
            // result lists those of the job and not those of finding the menu.
            work0 = client_->work();
            session_->events = json::array();
            client_->on_event = [this, &h](const std::string &e) {
                session_->event(e);
                if (h.event) {
                    h.event(e);
                }
            };
            body(out);
        } catch (const ee::Interrupted &) {
            out["verdict"] = "INTERRUPTED";
        } catch (const ee::LinkError &e) {
            // This way out skips the common clearing below, and the handler set by test refers to
            // local variables of a body that has already ended.
            link_.on_key = nullptr;
            throw BoardGone(e.what());
        } catch (const ee::ConsoleError &e) {
            // The client led the board back to its menu, or could not: the
            // next job finds it again first.
            stale_ = true;
            out["verdict"] = "ERROR";
            out["error"] = e.what();
        } catch (const BoardGone &) {
            // BoardGone is itself a std::runtime_error; without this clause the next one would
            // turn it into an ERROR result and the caller would not learn that the connection is
            // spent.
            throw;
        } catch (const std::runtime_error &e) { // a backup that cannot be kept, and the like: nothing written
            out["verdict"] = "ERROR";
            out["error"] = e.what();
        }
        link_.on_key = nullptr;
        g_cancel.store(0);
        out["events"] = session_->events;
        out["resyncs"] = client_->resyncs();
        out["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (work0) { // what the job would cost a real bench, as the command line's --json says
            out["board_seconds"] = ee::board_seconds(client_->work().since(*work0), ee::BoardModel{});
        }
        return out;
    }

    // Reads a span in dumps of at most kDumpChunk cells and looks for a cancel before each. The
    // result holds the cells in address order, index 0 being r.first.
    Cells read_range(int bank, Span r, const std::string &label, const JobHooks &h) {
        Cells out;
        out.reserve(r.size());
        h.progress(label, 0, r.size());
        for (unsigned first = r.first; first <= r.last; first += kDumpChunk) {
            check_cancel();
            // Both ends are included, hence the - 1: a span of 100 to 1299 is read as 100 to 611,
            // 612 to 1123 and 1124 to 1299.
            const unsigned last = std::min(r.last, first + kDumpChunk - 1);
            const std::size_t before = out.size();
            // The client counts within one dump, so the cells of the earlier dumps are added to
            // keep the bar moving forward over the whole span.
            const Cells part =
                client_->dump(bank, first, last, [&](std::size_t n) { h.progress(label, before + n, r.size()); });
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    }

    // The console tool's write, in chunks so the page sees every few bytes.
    Write write_range(int bank, Span r, const Cells &current, const Cells &target, const std::string &label,
                      bool allow_erase, const JobHooks &h) {
        Write w;
        // A copy, because a bank erase changes what the cells hold and the caller's vector must
        // not follow.
        Cells now = current;
        const ee::WritePlan plan = ee::plan_write(bank, to_range(r), current, target, session_->model);
        if (allow_erase && plan.use_erase()) {
            h.progress("bank erase first", 0, 1);
            if (!client_->erase_bank(bank)) {
                w.failed.push_back(r.first);
                session_->event("the console reported a failed bank erase of bank " + std::to_string(bank));
            }
            w.bank_erased = true;
            std::fill(now.begin(), now.end(), std::uint8_t{0xFF});
        }
        std::size_t todo = 0;
        for (unsigned i = 0; i < r.size(); ++i) {
            // Counts cells that have a target and do not hold it yet. With FF, 12, unknown now and
            // FF, 34, 56 wanted, the total is 2; a cell without a target adds nothing.
            todo += target[i] && now[i] != target[i] ? 1 : 0;
        }
        std::size_t done = 0;
        h.progress(label, 0, todo);
        for (unsigned i = 0; i < r.size(); i += kWriteChunk) {
            // The last chunk may be short: 20 cells go as 8, 8 and 4, and the last part covers
            // r.first + 16 to r.first + 19.
            const unsigned n = std::min(kWriteChunk, r.size() - i);
            const ee::Range part{r.first + i, r.first + i + n - 1};
            const ee::WriteOutcome o =
                ee::write_cells(*session_, bank, part, slice(now, i, n), slice(target, i, n), label, false);
            w.written += o.written;
            w.unchanged += o.unchanged;
            w.failed.insert(w.failed.end(), o.failed.begin(), o.failed.end());
            w.resets.insert(w.resets.end(), o.resets.begin(), o.resets.end());
            done += o.written;
            h.progress(label, done, todo);
            if (o.interrupted) {
                w.interrupted = true;
                break;
            }
            // Restarts add up over all chunks, so three chunks with one restart each stop the
            // write as surely as three in one chunk.
            if (w.resets.size() >= kResetLimit) {
                throw ee::BoardReset("the board restarted " + std::to_string(w.resets.size()) + " times while writing");
            }
        }
        return w;
    }

    // Adds up the keys that the test's writes should take, as the total for its progress bar. An
    // Erase pattern costs one bank command; the others are counted address by address, with the
    // byte each pattern would put there.
    std::size_t expected_keys(int bank, const ee::TestOptions &o) const {
        std::size_t keys = 0;
        const auto writes = [&](ee::Pattern p) {
            for (unsigned a = o.range.first; a <= o.range.last; ++a) {
                const std::uint8_t v = ee::pattern_byte(p, a, o.seed);
                // 0xFF is reached by the menu's erase of a byte, which takes its own sequence of
                // keys, so the two cases are counted apart.
                keys += v == 0xFF ? ee::erase_byte_steps(bank, a).size() : ee::write_byte_steps(bank, a, v).size();
            }
        };
        for (ee::Pattern p : o.patterns) {
            keys += p == ee::Pattern::Erase ? ee::erase_bank_steps(bank).size() : 0;
            if (p != ee::Pattern::Erase) {
                writes(p);
            }
        }
        if (o.keep) {
            writes(ee::Pattern::Zeros);
        }
        // Never 0, so the total can be divided by even when there is nothing to type.
        return std::max<std::size_t>(keys, 1);
    }

    // Every cell the test found wanting, once: unreadable before bad before
    // a cell only wrong through a wrap-around.
    static json cell_kinds(const json &result) {
        // Sets, because several phases can report the same address; each is kept once and comes
        // out in ascending order.
        std::set<unsigned> bad, unreadable, wrapped;
        for (const auto &ph : result.value("phases", json::array())) {
            const bool wraps = ph.contains("wraparound");
            for (const auto &c : ph.value("bad_cells", json::array())) {
                (wraps ? wrapped : bad).insert(c.at("address").get<unsigned>());
            }
            for (const auto &a : ph.value("unreadable", json::array())) {
                unreadable.insert(a.get<unsigned>());
            }
        }
        // The order gives the ranking: an address in all three sets stays only in unreadable, and
        // one that is both bad and wrapped stays only in bad.
        for (unsigned a : unreadable) {
            bad.erase(a);
            wrapped.erase(a);
        }
        for (unsigned a : bad) {
            wrapped.erase(a);
        }
        return {{"bad", bad}, {"unreadable", unreadable}, {"wrapped", wrapped}};
    }

    // Declared first and so destroyed last: the client and the session are built on this link and
    // the progress object, and must go before them.
    TracingLink link_;
    ee::Progress progress_{ee::Progress::Mode::Off};
    std::unique_ptr<ee::MenuClient> client_;
    std::unique_ptr<ee::Session> session_;
    bool stale_ = false;
};

} // namespace

unsigned chip_bytes() { return ee::kChipSize; }

std::string BenchLink::describe() const {
    if (!port.empty()) {
        return port;
    }
    if (!tcp.empty()) {
        return "tcp " + tcp;
    }
    return "tolvenor-sim";
}

std::unique_ptr<Bench> Bench::connect(const BenchLink &where) {
    try {
        std::unique_ptr<ee::Link> link;
        // A port wins over tcp, and with both empty the simulator is started. BenchLink::describe
        // chooses in the same order, so the two must change together.
        if (!where.port.empty()) {
            link = ee::open_serial_port(where.port);
        } else if (!where.tcp.empty()) {
            link = ee::open_tcp(where.tcp);
        } else {
            link = ee::spawn_simulator(where.sim_program.empty() ? ee::default_simulator_path() : where.sim_program,
                                       where.sim_args);
        }
        return std::make_unique<LibraryBench>(std::move(link));
    } catch (const ee::LinkError &e) {
        // Library exceptions of these two kinds are translated here, so callers can handle a
        // failed connection without including the library.
        throw BoardGone(e.what());
    } catch (const ee::ConsoleError &e) {
        throw BoardGone(std::string("the board does not answer: ") + e.what());
    }
}

// Only raises the flag and returns at once; the job stops at its next check. With no job running
// the flag has no lasting effect, since guarded sets it anew at the start.
void cancel_job() { g_cancel.store(1); }

std::optional<Span> parse_span(const std::string &text, std::string &error) {
    if (text.empty()) {
        // No text means the whole chip. Both ends are included, so the last address is one less
        // than the size.
        return Span{0, ee::kChipSize - 1};
    }
    const auto r = ee::parse_range(text, ee::kChipSize, error);
    if (!r) {
        return std::nullopt;
    }
    return Span{r->first, r->last};
}

std::optional<std::pair<Span, Cells>> parse_upload(const std::string &body, bool intel_hex, unsigned at,
                                                   std::string &error) {
    if (body.empty()) {
        error = "the file is empty";
        return std::nullopt;
    }
    // Has to come before the size check of a binary file: kChipSize - at is unsigned and would
    // wrap to a huge number for an address past the end.
    if (at >= ee::kChipSize) {
        error = "--at " + std::to_string(at) + " is outside the chip (" + std::to_string(ee::kChipSize) + " bytes)";
        return std::nullopt;
    }
    ee::Image img;
    if (intel_hex) {
        auto parsed = ee::parse_intel_hex(body, at, ee::kChipSize);
        if (!parsed) {
            error = parsed.error();
            return std::nullopt;
        }
        img = std::move(*parsed);
        // An image without bytes must not reach the Span below, where the length minus 1 would
        // wrap.
        if (img.bytes.empty()) {
            error = "the HEX file holds no data";
            return std::nullopt;
        }
    } else {
        if (body.size() > ee::kChipSize - at) {
            error = "the file holds " + std::to_string(body.size()) + " bytes: from address " + std::to_string(at) +
                    " it does not fit the chip's " + std::to_string(ee::kChipSize);
            return std::nullopt;
        }
        img.origin = at;
        img.bytes.assign(body.begin(), body.end());
    }
    // Worked out before the bytes are moved away. A file of 16 bytes placed at 256 gives the span
    // 256 to 271.
    const Span s{img.origin, img.origin + static_cast<unsigned>(img.bytes.size()) - 1};
    return std::make_pair(s, std::move(img.bytes));
}

std::optional<json> parse_test_options(const std::string &patterns, const std::string &range, const std::string &seed,
                                       bool keep, std::string &error) {
    auto list = ee::default_patterns();
    if (!patterns.empty()) {
        const auto p = ee::parse_patterns(patterns, error);
        if (!p) {
            return std::nullopt;
        }
        list = *p;
    }
    const auto r = parse_span(range, error);
    if (!r) {
        return std::nullopt;
    }
    std::uint64_t s = 1;
    if (!seed.empty()) {
        // At most 19 digits, since the largest such number, 9999999999999999999, still fits 64
        // bits; with 20 digits std::stoull could throw. Signs and spaces are refused by the digit
        // check.
        if (seed.find_first_not_of("0123456789") != std::string::npos || seed.size() > 19) {
            error = "seed '" + seed + "' is not a number";
            return std::nullopt;
        }
        s = std::stoull(seed);
    }
    // The names are written out again from the parsed list, so the defaults and a typed list end
    // up in the same form, one that test_options can parse.
    std::string names;
    for (auto p : list) {
        names += (names.empty() ? "" : ",") + std::string(ee::pattern_name(p));
    }
    return json{{"patterns", names}, {"range", range_json(*r)}, {"seed", s}, {"keep", keep}};
}

std::string format_hex(unsigned origin, const Cells &cells) { return ee::format_intel_hex(ee::Image{origin, cells}); }

double plan_write_seconds(int bank, Span r, const Cells &current, const Cells &target, bool verify) {
    const ee::BoardModel m;
    const double dump = ee::predict(ee::dump_steps(r.first, r.last), m, bank, r.first, r.last);
    const ee::WritePlan p = ee::plan_write(bank, to_range(r), current, target, m);
    // A write is bank selection, a dump of the span, the planned writes and, with verify, a second
    // dump of the same length.
    return ee::predict(ee::select_bank_steps(bank), m) + dump + p.seconds() + (verify ? dump : 0);
}

double plan_test_seconds(int bank, const json &options) {
    return ee::predict_test(bank, test_options(options), ee::BoardModel{});
}

} // namespace tolvenor::serve
