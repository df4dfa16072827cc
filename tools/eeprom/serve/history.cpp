/*
 * Stores finished jobs as rows of one SQLite table and gives them back as JSON. The constructor
 * opens the file, and check_schema() accepts it, sets up an empty one or throws, so a constructed
 * History has its table. Queries go through Statement, which turns SQLite errors into HistoryError
 * and frees the statement at the end of its scope. Threads share one connection, so each method
 * that queries or adds jobs holds mutex_ from start to end.
 */
#include "history.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sqlite3.h>

namespace tolvenor::serve {

using json = nlohmann::json;

namespace {

// A prepared statement with its parameters bound by position, never spliced into the text.
class Statement {
public:
    Statement(sqlite3 *db, const char *sql) : db_(db) {
        // On failure SQLite leaves st_ null, so nothing leaks although the destructor does not run
        // after this throw.
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) {
            throw HistoryError(std::string("history: ") + sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(int i, const std::string &s) {
        // SQLITE_TRANSIENT makes SQLite copy the text, which matters for temporaries such as the
        // dumped result in add().
        sqlite3_bind_text(st_, i, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement &bind(int i, std::int64_t v) {
        sqlite3_bind_int64(st_, i, v);
        return *this;
    }
    Statement &bind(int i, double v) {
        sqlite3_bind_double(st_, i, v);
        return *this;
    }
    // For optional whole numbers: bound as a 64-bit integer, or as NULL when unset.
    template <class T>
    Statement &bind(int i, const std::optional<T> &v) {
        if (v) {
            return bind(i, static_cast<std::int64_t>(*v));
        }
        sqlite3_bind_null(st_, i);
        return *this;
    }
    // True while there is a row to read, false at the end; a statement without rows, such as the
    // INSERT, gives false at once.
    bool step() {
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc == SQLITE_DONE) {
            return false;
        }
        throw HistoryError(std::string("history: ") + sqlite3_errmsg(db_));
    }
    std::string text(int col) const {
        const auto *p = sqlite3_column_text(st_, col);
        // A NULL column reads as an empty string, since a std::string cannot be built from a null
        // pointer.
        return p ? reinterpret_cast<const char *>(p) : "";
    }
    json value(int col) const {
        switch (sqlite3_column_type(st_, col)) {
        case SQLITE_NULL: return nullptr;
        case SQLITE_INTEGER: return sqlite3_column_int64(st_, col);
        case SQLITE_FLOAT: return sqlite3_column_double(st_, col);
        default: return text(col);
        }
    }

private:
    sqlite3 *db_;
    sqlite3_stmt *st_ = nullptr;
};

void exec(sqlite3 *db, const char *sql) {
    char *err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        // Copied before the free, which ends the life of err.
        const std::string why = err ? err : "unknown error";
        sqlite3_free(err);
        throw HistoryError("history: " + why);
    }
}

// A file already at kSchema is accepted without a look at its columns, so a change here needs a
// higher kSchema and a way to bring older files up to it.
constexpr const char *kCreate = R"(
CREATE TABLE jobs (
  id INTEGER PRIMARY KEY,
  command TEXT NOT NULL,
  bank INTEGER,
  range_first INTEGER,
  range_last INTEGER,
  file_sha256 TEXT,
  verdict TEXT NOT NULL,
  bad_cells INTEGER NOT NULL,
  started TEXT NOT NULL,
  finished TEXT NOT NULL,
  seconds REAL NOT NULL,
  result TEXT NOT NULL,
  trace TEXT NOT NULL
);
CREATE INDEX jobs_bank ON jobs(bank, started);
)";

// The order and number must match names[] and the loop in row(); get() adds result and trace
// behind them and reads those as columns 11 and 12.
constexpr const char *kColumns =
    "id, command, bank, range_first, range_last, file_sha256, verdict, bad_cells, started, finished, seconds";

json row(const Statement &s) {
    static const char *names[] = {"id",      "command",   "bank",    "range_first", "range_last", "file_sha256",
                                  "verdict", "bad_cells", "started", "finished",    "seconds"};
    json j;
    for (int i = 0; i < 11; ++i) {
        j[names[i]] = s.value(i);
    }
    return j;
}

} // namespace

std::string utc_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    // The fixed width makes text order equal time order, and the first ten characters are the day
    // that list() compares.
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string History::default_path() {
    const char *state = std::getenv("XDG_STATE_HOME");
    std::string base;
    // Only an absolute path counts; unset, empty or relative falls back to HOME, and without HOME
    // to the current folder. With HOME=/root the result is
    // /root/.local/state/tolvenor/history.sqlite.
    if (state && *state == '/') {
        base = state;
    } else {
        const char *home = std::getenv("HOME");
        base = std::string(home ? home : ".") + "/.local/state";
    }
    return base + "/tolvenor/history.sqlite";
}

History::History(const std::string &path, bool read_only) : path_(path) {
    namespace fs = std::filesystem;
    if (read_only && !fs::exists(path)) {
        throw HistoryError("no history yet: " + path + " does not exist (tolvenor-eeprom serve writes it)");
    }
    if (!read_only) {
        std::error_code ec;
        // An error is not reported here: if the folder is still missing, the open below fails and
        // says so.
        fs::create_directories(fs::path(path).parent_path(), ec);
    }
    const int flags = read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        // SQLite usually hands out a handle even when opening fails, and it has to be closed; the
        // message is copied first because it belongs to that handle.
        sqlite3_close(db_);
        throw HistoryError("cannot open the history " + path + ": " + why);
    }
    // Waits up to 5 s for a lock held by another connection, for instance when the listing runs
    // beside the server.
    sqlite3_busy_timeout(db_, 5000);
    try {
        check_schema(read_only);
    } catch (...) {
        // The destructor does not run when the constructor throws, so the handle is closed here.
        sqlite3_close(db_);
        throw;
    }
}

History::~History() { sqlite3_close(db_); }

// A fresh file has user_version 0. With kSchema 1, version 1 is accepted and 2 refused; version 0
// is refused if the file holds tables, and set up if it holds none and may be written.
void History::check_schema(bool read_only) {
    int version = 0;
    std::int64_t tables = 0;
    try {
        // SQLite opens files lazily, so one that is no database shows itself at this first read
        // and not at the open.
        Statement v(db_, "PRAGMA user_version");
        v.step();
        version = static_cast<int>(v.value(0).get<std::int64_t>());
        Statement t(db_, "SELECT count(*) FROM sqlite_master");
        t.step();
        tables = t.value(0).get<std::int64_t>();
    } catch (const HistoryError &e) {
        throw HistoryError(path_ + " is not a history this program can read (" + e.what() + "); left as it is");
    }
    if (version > kSchema) {
        throw HistoryError(path_ + " was written by a newer tolvenor-eeprom (history version " +
                           std::to_string(version) + ", this one knows " + std::to_string(kSchema) +
                           "); left as it is: use the newer program, or move the file away to start a new history");
    }
    if (version == kSchema) {
        return;
    }
    if (tables > 0) {
        throw HistoryError(path_ + " holds tables but no history version: not a tolvenor history; left as it is");
    }
    if (read_only) {
        throw HistoryError("no history yet in " + path_);
    }
    // A new file: the tables and the version in one transaction.
    exec(db_, "BEGIN");
    try {
        exec(db_, kCreate);
        exec(db_, ("PRAGMA user_version = " + std::to_string(kSchema)).c_str());
        exec(db_, "COMMIT");
    } catch (...) {
        // Called directly and not through exec(), so a failing rollback cannot replace the error
        // that is passed on.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::int64_t History::add(const JobRecord &r) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "INSERT INTO jobs (command, bank, range_first, range_last, file_sha256, verdict, bad_cells, "
                     "started, finished, seconds, result, trace) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
                     "?11, ?12)");
    s.bind(1, r.command)
        .bind(2, r.bank)
        .bind(3, r.first)
        .bind(4, r.last)
        .bind(5, r.file_sha256)
        .bind(6, r.verdict)
        .bind(7, r.bad_cells)
        .bind(8, r.started)
        .bind(9, r.finished)
        .bind(10, r.seconds)
        .bind(11, r.result.dump())
        .bind(12, r.trace);
    s.step();
    // The row id belongs to the connection, so the lock must still be held or another thread's
    // insert could be reported.
    return sqlite3_last_insert_rowid(db_);
}

json History::list(const HistoryFilter &f) {
    std::lock_guard lock(mutex_);
    // Unset filters are NULL or empty, and then match every row.
    Statement s(db_, (std::string("SELECT ") + kColumns +
                      " FROM jobs WHERE (?1 IS NULL OR bank = ?1) AND (?2 = '' OR verdict = ?2)"
                      " AND (?3 = '' OR substr(started, 1, 10) >= ?3) AND (?4 = '' OR substr(started, 1, 10) <= ?4)"
                      " ORDER BY id DESC LIMIT ?5")
                         .c_str());
    s.bind(1, f.bank).bind(2, f.verdict).bind(3, f.since).bind(4, f.until).bind(5, std::int64_t{f.limit});
    json out = json::array();
    while (s.step()) {
        out.push_back(row(s));
    }
    return out;
}

std::optional<json> History::get(std::int64_t id, bool with_trace) {
    std::lock_guard lock(mutex_);
    Statement s(db_, (std::string("SELECT ") + kColumns + ", result, trace FROM jobs WHERE id = ?1").c_str());
    s.bind(1, id);
    if (!s.step()) {
        return std::nullopt;
    }
    json j = row(s);
    // With exceptions off, stored text that is not valid JSON gives a discarded value and does not
    // throw.
    j["result"] = json::parse(s.text(11), nullptr, false);
    if (with_trace) {
        j["trace"] = s.text(12);
    }
    return j;
}

json History::last_verdicts() {
    std::lock_guard lock(mutex_);
    // The inner query finds the highest id per bank, and as ids grow with each insert that is the
    // bank's newest such job.
    Statement s(db_, "SELECT bank, verdict FROM jobs WHERE id IN (SELECT max(id) FROM jobs WHERE bank IS NOT NULL "
                     "AND command IN ('test', 'verify', 'write') GROUP BY bank)");
    json out = json::array();
    // All eight entries exist from the start, so the caller can index by bank; one without a
    // matching job keeps "".
    for (int b = 0; b < 8; ++b) {
        out.push_back("");
    }
    while (s.step()) {
        const auto b = s.value(0).get<std::int64_t>();
        if (b >= 0 && b < 8) {
            out[static_cast<std::size_t>(b)] = s.text(1);
        }
    }
    return out;
}

} // namespace tolvenor::serve
