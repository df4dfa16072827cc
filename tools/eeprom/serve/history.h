// Every job the server ran, kept in SQLite in the state folder: what was
// asked, the verdict, the bad cells, the times and the whole result.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

struct sqlite3;

namespace tolvenor::serve {

// A database that cannot be used, said in one line; the file is left as it was.
struct HistoryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct JobRecord {
    std::string command;
    std::optional<int> bank;
    std::optional<unsigned> first, last;
    std::string file_sha256; // empty: no file
    std::string verdict;
    std::int64_t bad_cells = 0;
    std::string started, finished; // UTC, ISO 8601
    double seconds = 0;
    nlohmann::json result;
    std::string trace;
};

struct HistoryFilter {
    std::optional<int> bank;
    std::string verdict;
    std::string since, until; // YYYY-MM-DD, both included
    int limit = 200;
};

class History {
public:
    static constexpr int kSchema = 1;
    // `read_only`: never created nor changed (the terminal's listing).
    History(const std::string &path, bool read_only = false);
    ~History();
    History(const History &) = delete;
    History &operator=(const History &) = delete;

    // $XDG_STATE_HOME/tolvenor/history.sqlite, else ~/.local/state/tolvenor/history.sqlite.
    static std::string default_path();

    std::int64_t add(const JobRecord &r);
    // Newest first, without results and traces.
    nlohmann::json list(const HistoryFilter &f);
    std::optional<nlohmann::json> get(std::int64_t id, bool with_trace = false);
    // Each bank's latest test verdict, "" when it has none.
    nlohmann::json last_verdicts();
    const std::string &path() const { return path_; }

private:
    void check_schema(bool read_only);
    std::string path_;
    sqlite3 *db_ = nullptr;
    std::mutex mutex_;
};

std::string utc_now();

} // namespace tolvenor::serve
