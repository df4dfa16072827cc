// The bench as the server holds it: one line to the board, one job at a
// time on it (a second is refused while one runs), the sockets' state for
// every page, and a line that went away opened again when it comes back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "bench_jobs.h"
#include "events.h"
#include "history.h"

namespace tolvenor::serve {

struct JobRequest {
    std::string command; // scan, read, write, verify, erase, test
    int bank = -1;
    Span range;
    Cells target;            // write, verify
    std::string file_sha256; // write, verify
    bool verify = true;      // write, erase
    nlohmann::json test_options;
    std::string describe() const;
};

// Why a job was not taken, for a 4xx/5xx and its one line.
struct Refusal {
    int status;
    std::string reason;
};

// What the bench last read of a bank (a read, a verify, a write's read-back).
struct Contents {
    Span range;
    Cells cells;
};

class BenchService {
public:
    BenchService(BenchLink link, History &history, EventHub &events);
    ~BenchService();
    BenchService(const BenchService &) = delete;
    BenchService &operator=(const BenchService &) = delete;

    // The job's number, or why not.
    std::variant<std::int64_t, Refusal> submit(JobRequest r);
    bool cancel();
    nlohmann::json state() const;
    std::optional<Contents> contents(int bank) const;

private:
    void loop();
    bool connect();
    void run(JobRequest r, std::int64_t id);
    nlohmann::json run_job(const JobRequest &r, const JobHooks &h);
    void set_status(const std::string &status, const std::string &error);
    void publish_state();
    nlohmann::json state_locked() const;
    void progress(std::int64_t id, const std::string &label, std::size_t done, std::size_t total);

    BenchLink link_;
    History &history_;
    EventHub &events_;
    std::unique_ptr<Bench> bench_; // the worker's alone

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::string status_ = "connecting", error_;
    std::optional<bool> present_[kBankCount];
    std::string verdicts_[kBankCount];
    std::optional<Contents> contents_[kBankCount];
    std::optional<std::pair<std::int64_t, JobRequest>> pending_;
    nlohmann::json running_;  // null when idle
    nlohmann::json last_job_; // the last one that ended
    std::atomic<bool> cancelled_{false};
    std::int64_t next_id_ = 1;
    bool stop_ = false;
    // Progress, sent at most ten times a second (and at every end of a step).
    std::string label_;
    std::chrono::steady_clock::time_point label_start_, last_sent_;
    std::thread worker_;
};

} // namespace tolvenor::serve
