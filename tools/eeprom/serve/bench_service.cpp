/*
 * Runs jobs for the board one at a time on a worker thread and publishes their progress and
 * outcome as events. submit() parks a request in pending_ and describes it in running_; loop()
 * takes it out, and run() carries it out, records it in the history and clears running_, which
 * lets the next one in. mutex_ guards what callers and the worker share, while bench_ is used by
 * the worker alone and without the lock. Events go out only after mutex_ is released, since
 * publish_state() takes it again.
 */
#include "bench_service.h"

#include <iostream>

namespace tolvenor::serve {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// A board that is gone is looked for again this often.
constexpr auto kRetry = std::chrono::seconds(2);
// An idle line is checked this often, so a pulled cable shows.
constexpr auto kIdleCheck = std::chrono::seconds(1);
constexpr auto kProgressGap = std::chrono::milliseconds(100);

// Counts by the shape of the result: a test adds up its three lists, so 2 bad, 1 unreadable and 0
// wrapped give 3. Otherwise mismatches win over unreadable, and a result with neither, such as
// that of a lost board, counts 0. All three lists must be present in "cells", because operator[]
// on a const json adds no missing key.
std::size_t bad_cells(const std::string &command, const json &r) {
    if (command == "test" && r.contains("cells")) {
        return r["cells"]["bad"].size() + r["cells"]["unreadable"].size() + r["cells"]["wrapped"].size();
    }
    if (r.contains("mismatches")) {
        return r["mismatches"].size();
    }
    return r.contains("unreadable") ? r["unreadable"].size() : 0;
}

} // namespace

std::string JobRequest::describe() const { return bank < 0 ? command : command + " bank " + std::to_string(bank); }

BenchService::BenchService(BenchLink link, History &history, EventHub &events)
    : link_(std::move(link)), history_(history), events_(events) {
    const json v = history_.last_verdicts();
    for (int b = 0; b < kBankCount; ++b) {
        verdicts_[b] = v[static_cast<std::size_t>(b)].get<std::string>();
    }
    // Started last: the verdicts above are filled without the lock because no other thread can see
    // them yet.
    worker_ = std::thread([this] { loop(); });
}

BenchService::~BenchService() {
    {
        // Set under the lock, so the worker cannot test stop_ as false and then fall asleep past
        // the notify below. join() then waits until loop() has returned, including a job still
        // under way.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cancel_job();
    wake_.notify_all();
    worker_.join();
}

void BenchService::set_status(const std::string &status, const std::string &error) {
    {
        std::lock_guard lock(mutex_);
        // An unchanged status is dropped here, so a board that stays away with the same error is
        // logged and published once and not at every retry.
        if (status_ == status && error_ == error) {
            return;
        }
        status_ = status;
        error_ = error;
    }
    if (status == "ready") {
        // Reads bench_ without the lock, so "ready" may be set only from the worker thread and
        // after bench_ is filled.
        std::cerr << "tolvenor-eeprom serve: the board answers on " << bench_->describe() << std::endl;
    } else if (status == "gone") {
        std::cerr << "tolvenor-eeprom serve: the board is gone (" << error << "); looking for it every "
                  << kRetry.count() << " s" << std::endl;
    }
    publish_state();
}

bool BenchService::connect() {
    try {
        bench_ = Bench::connect(link_);
    } catch (const BoardGone &e) {
        set_status("gone", e.what());
        return false;
    }
    {
        // The sockets at a glance, as soon as the board answers; queued
        // before "ready" is shown, so no page sees a ready bench that then
        // turns a request away as busy.
        std::lock_guard lock(mutex_);
        // A job can already be pending: run() clears running_ before it reports the board gone,
        // and submit() may accept one in between. That job is then kept and no scan is queued.
        if (!pending_ && running_.is_null()) {
            pending_.emplace(next_id_++, JobRequest{.command = "scan"});
            // submit() looks at running_ and not at pending_, so both are filled under the same
            // lock.
            running_ = {{"id", pending_->first}, {"command", "scan"}, {"describe", "scan"}, {"label", "waiting"}};
        }
    }
    set_status("ready", "");
    return true;
}

// Holds the lock while it looks at stop_ and pending_, and lets go of it around everything that
// talks to the board or publishes.
void BenchService::loop() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (!bench_) {
            lock.unlock();
            const bool up = connect();
            lock.lock();
            if (!up) {
                // The predicate lets a stop end the wait at once instead of after the full retry
                // time.
                wake_.wait_for(lock, kRetry, [&] { return stop_; });
                continue;
            }
        }
        if (pending_) {
            auto [id, request] = std::move(*pending_);
            // Moving out of an optional leaves it engaged; without the reset the same job would be
            // taken again on the next round.
            pending_.reset();
            lock.unlock();
            run(std::move(request), id);
            lock.lock();
            continue;
        }
        wake_.wait_for(lock, kIdleCheck, [&] { return stop_ || pending_.has_value(); });
        // Reached after a timeout or a wake-up; the line is checked only if there is still nothing
        // to do, otherwise the next round takes the job or ends the loop.
        if (!stop_ && !pending_ && bench_) {
            lock.unlock();
            const bool alive = bench_->alive();
            if (!alive) {
                bench_.reset();
                // Called before the lock is taken back, because set_status() locks mutex_ itself.
                set_status("gone", "the line closed");
            }
            lock.lock();
        }
    }
    lock.unlock();
    bench_.reset();
}

std::variant<std::int64_t, Refusal> BenchService::submit(JobRequest r) {
    std::int64_t id;
    {
        std::lock_guard lock(mutex_);
        if (stop_) {
            return Refusal{503, "the server is stopping"};
        }
        // running_ is set from acceptance until run() has finished, so a job that is still waiting
        // also blocks a second one. This test comes before the status: during the scan queued by
        // connect() a caller gets 409 even if "ready" is not yet set.
        if (!running_.is_null()) {
            return Refusal{409, "the bench is busy with job " + std::to_string(running_["id"].get<std::int64_t>()) +
                                    " (" + running_["describe"].get<std::string>() +
                                    "): one job at a time; wait for it or cancel it"};
        }
        if (status_ != "ready") {
            return Refusal{503, status_ == "connecting"
                                    ? "the bench is still connecting; try again in a moment"
                                    : "the board is gone (" + error_ + "); the server connects again when it is back"};
        }
        id = next_id_++;
        // Clears a cancel meant for an earlier job, which would otherwise show as cancelled to
        // this one.
        cancelled_ = false;
        running_ = {{"id", id}, {"command", r.command}, {"describe", r.describe()}, {"label", "waiting"}};
        if (r.bank >= 0) {
            running_["bank"] = r.bank;
        }
        // The request is moved only now, after its command, description and bank have been copied
        // into running_.
        pending_.emplace(id, std::move(r));
    }
    wake_.notify_all();
    publish_state();
    return id;
}

// Only asks for the stop and does not wait: the job stays in running_ until run() ends it. Returns
// false when the bench is idle.
bool BenchService::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (running_.is_null()) {
            return false;
        }
        cancelled_ = true;
        // Still under the lock, so run() cannot mark the job as ended between the check above and
        // this call.
        cancel_job();
    }
    events_.publish("log", json{{"text", "cancel requested: stopping after the byte in progress"}}.dump());
    return true;
}

void BenchService::progress(std::int64_t id, const std::string &label, std::size_t done, std::size_t total) {
    const auto now = Clock::now();
    json p;
    {
        std::lock_guard lock(mutex_);
        // A new label restarts the clock for the rate and is sent at once; within a label, updates
        // closer than kProgressGap are dropped, except the one where done reaches total.
        if (label != label_) {
            label_ = label;
            label_start_ = now;
        } else if (now - last_sent_ < kProgressGap && done != total) {
            return;
        }
        last_sent_ = now;
        const double secs = std::chrono::duration<double>(now - label_start_).count();
        const double rate = secs > 0 ? static_cast<double>(done) / secs : 0;
        running_["label"] = label;
        running_["done"] = done;
        running_["total"] = total;
        running_["rate"] = rate;
        // With 2000 of 8000 done after 4 s the rate is 500 per second and 12 s are left. The min()
        // keeps the unsigned subtraction from wrapping if done exceeds total, and a rate of 0
        // gives null in place of a division by zero.
        running_["left"] = rate > 0 ? json(static_cast<double>(total - std::min(done, total)) / rate) : json(nullptr);
        running_["id"] = id;
        // Copied so that the text is built and sent outside the lock.
        p = running_;
    }
    events_.publish("progress", p.dump());
}

json BenchService::run_job(const JobRequest &r, const JobHooks &h) {
    const int b = r.bank;
    auto keep = [&](Span s, Cells cells) {
        // An empty result leaves the bank's earlier contents in place.
        if (!cells.empty()) {
            std::lock_guard lock(mutex_);
            contents_[b] = Contents{s, std::move(cells)};
        }
    };
    if (r.command == "scan") {
        // The bench calls run without the lock, because their progress hook ends in progress(),
        // which takes mutex_, and one thread cannot lock it twice.
        json res = bench_->scan(h);
        std::lock_guard lock(mutex_);
        for (const auto &x : res.value("banks", json::array())) {
            present_[x["bank"].get<int>()] = x["present"].get<bool>();
        }
        return res;
    }
    Cells cells;
    json res;
    if (r.command == "read") {
        res = bench_->read(b, r.range, h, cells);
    } else if (r.command == "write") {
        res = bench_->write(b, r.range, r.target, r.verify, h, cells);
    } else if (r.command == "verify") {
        res = bench_->verify(b, r.range, r.target, h, cells);
    } else if (r.command == "erase") {
        res = bench_->erase(b, r.range, r.verify, h);
    } else {
        // Takes every command not named above; submit() does not check the name, so its caller
        // must.
        res = bench_->test(b, r.test_options, h);
    }
    keep(r.range, std::move(cells));
    return res;
}

void BenchService::run(JobRequest r, std::int64_t id) {
    JobHooks h;
    h.progress = [this, id](const std::string &label, std::size_t done, std::size_t total) {
        progress(id, label, done, total);
    };
    h.event = [this, id](const std::string &e) { events_.publish("log", json{{"job", id}, {"text", e}}.dump()); };
    h.cancelled = [this] { return cancelled_.load(); };
    bench_->start_trace();
    JobRecord rec;
    rec.command = r.command;
    if (r.bank >= 0) {
        rec.bank = r.bank;
        rec.first = r.range.first;
        rec.last = r.range.last;
    }
    rec.file_sha256 = r.file_sha256;
    rec.started = utc_now();
    const auto t0 = Clock::now();
    std::optional<std::string> gone;
    try {
        rec.result = run_job(r, h);
    } catch (const BoardGone &e) {
        // A lost board becomes an ordinary ERROR result, so the job still gets its history record
        // and its "done" event. `gone` carries the reason to the end, where the status changes.
        gone = e.what();
        rec.result = {{"verdict", "ERROR"}, {"error", std::string("the board went away: ") + e.what()}};
    }
    // Must be read before bench_ is reset further down.
    rec.trace = bench_->trace();
    rec.finished = utc_now();
    rec.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    rec.verdict = rec.result.value("verdict", "ERROR");
    rec.bad_cells = static_cast<std::int64_t>(bad_cells(r.command, rec.result));
    if (r.command == "test") {
        rec.result["options"] = r.test_options;
    }
    bool read_back = false; // the page may ask for the bank's contents
    if (r.bank >= 0 && r.bank < 8) {
        std::lock_guard lock(mutex_);
        // True if the bank has any kept contents, also from an earlier job.
        read_back = contents_[r.bank].has_value();
    }
    json done{{"id", id},
              {"command", r.command},
              {"bank", r.bank},
              {"contents", read_back},
              {"describe", r.describe()},
              {"verdict", rec.verdict},
              {"bad_cells", rec.bad_cells},
              {"seconds", rec.seconds}};
    if (rec.result.contains("error")) {
        done["error"] = rec.result["error"];
    }
    try {
        done["history_id"] = history_.add(rec);
    } catch (const HistoryError &e) {
        events_.publish("log", json{{"job", id}, {"text", std::string("not kept in the history: ") + e.what()}}.dump());
    }
    if (gone) {
        bench_.reset();
    }
    {
        std::lock_guard lock(mutex_);
        // Other verdicts, such as ERROR, say nothing sure about the socket, so what was known
        // before stays.
        if (r.bank >= 0 && (rec.verdict == "PASS" || rec.verdict == "FAIL" || rec.verdict == "ABSENT")) {
            present_[r.bank] = rec.verdict != "ABSENT";
            if (r.command == "test" || r.command == "verify" || r.command == "write") {
                verdicts_[r.bank] = rec.verdict;
            }
        }
        // Cleared together with setting last_job_, so no reader of the state finds the job both
        // running and ended, or neither. From here on submit() can accept again.
        running_ = nullptr;
        last_job_ = done;
    }
    events_.publish("done", done.dump());
    if (gone) {
        set_status("gone", *gone);
    } else {
        publish_state();
    }
}

// The caller must hold mutex_.
json BenchService::state_locked() const {
    json sockets = json::array();
    // -2 means idle, -1 a job without a bank, which marks all sockets busy, and 0 or more the one
    // bank in use: a job on bank 3 marks socket 3 alone, a scan marks every one.
    const int busy = running_.is_null() ? -2 : running_.value("bank", -1);
    for (int b = 0; b < kBankCount; ++b) {
        sockets.push_back({{"bank", b},
                           {"present", present_[b] ? json(*present_[b]) : json(nullptr)},
                           {"verdict", verdicts_[b]},
                           {"busy", busy == b || busy == -1},
                           {"contents", contents_[b].has_value()}});
    }
    return {{"bench", {{"link", link_.describe()}, {"status", status_}, {"error", error_}}},
            {"sockets", sockets},
            {"job", running_},
            {"last", last_job_},
            {"chip_bytes", chip_bytes()}};
}

json BenchService::state() const {
    std::lock_guard lock(mutex_);
    return state_locked();
}

void BenchService::publish_state() { events_.publish("state", state().dump()); }

std::optional<Contents> BenchService::contents(int bank) const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock. `bank` indexes the array directly, so it must lie in
    // 0..kBankCount-1.
    return contents_[bank];
}

} // namespace tolvenor::serve
