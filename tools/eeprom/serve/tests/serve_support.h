// tolvenor-eeprom serve as its users meet it: a process started with a
// command line, asked over HTTP, stopped with a signal.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

// Starts command-line programs as child processes and talks to the server among them over HTTP on
// 127.0.0.1. Process owns one child and the reading end of its output, which is read only while
// wait_for or finish runs and gathers in one string. Server starts a Process, takes its port and
// token from the address the child prints, and builds its requests from them, so ok() has to hold
// before a request makes sense. A job goes through run(): a POST, polling of /api/state until the
// job is over, then a GET of its record.
extern char **environ;

namespace serve_test {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The process id in the folder's name keeps test programs that run at the same time apart. The
// folder is made here, the file is not.
inline std::filesystem::path scratch(const std::string &name) {
    const auto dir = std::filesystem::temp_directory_path() / ("tolvenor-serve-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir / name;
}

// A child with its stdout and stderr in one pipe, read as it comes.
class Process {
public:
    // argv[0] has to be a path, since posix_spawn does not search PATH. The pointers collected
    // here lead into argv's own strings, so argv must live until the spawn call.
    explicit Process(std::vector<std::string> argv) {
        std::vector<char *> c;
        for (auto &a : argv) {
            c.push_back(a.data());
        }
        c.push_back(nullptr);
        int out[2];
        // O_CLOEXEC keeps both pipe ends out of the child; the copies that adddup2 puts on 1 and 2
        // lose the flag and stay open there.
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, out[1], 2);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, c.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        // The parent has closed its writing end by now. While it held one, a read would never see
        // the end of the child's output.
        fd_ = out[0];
    }
    // A server killed outright would leave its simulator running: asked to stop first.
    ~Process() {
        // The pipe is closed after the child has ended, so its last words while stopping do not
        // meet a closed pipe.
        stop(SIGTERM);
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would stop the same child and close the same descriptor a second time.
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Reads on until `pattern` shows (returning its first group) or the child ends.
    std::string wait_for(const std::string &pattern, std::chrono::seconds limit = 60s) {
        const std::regex re(pattern);
        std::smatch m;
        const auto end = std::chrono::steady_clock::now() + limit;
        // The whole text so far is searched each time, so a match may span two reads, and text
        // that came before this call counts too.
        while (!std::regex_search(said_, m, re)) {
            if (!read_some(end)) {
                return {};
            }
        }
        // A pattern without a group returns the whole match. An empty result otherwise means that
        // the limit passed or the output ended.
        return m.size() > 1 ? m[1].str() : m[0].str();
    }
    // Everything said until it ends; its exit status.
    int finish(std::chrono::seconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (read_some(end)) {
        }
        return stop(0);
    }
    // `sig` 0: waits only.
    int stop(int sig) {
        // A child already reaped, or never started, is not signalled: the stored status comes
        // back, -1 if there was none. This lets the destructor follow finish() or an earlier
        // stop().
        if (pid_ <= 0) {
            return status_;
        }
        if (sig != 0) {
            ::kill(pid_, sig);
        }
        int st = 0;
        // waitpid gives 0 while the child still runs, so this allows it 300 times 50 ms, about 15
        // seconds.
        for (int i = 0; i < 300 && ::waitpid(pid_, &st, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(50ms);
        }
        // If the loop reaped the child, this call returns -1 and leaves st as it was; only a child
        // still running gets SIGKILL.
        if (::waitpid(pid_, &st, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &st, 0);
        }
        pid_ = -1;
        // Death by signal is told as a shell does: SIGKILL, signal 9, gives 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }
    const std::string &said() const { return said_; }

private:
    bool read_some(std::chrono::steady_clock::time_point end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        // `end` is a fixed moment, so a child that keeps talking cannot stretch the caller's
        // limit.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
            return false;
        }
        said_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    pid_t pid_ = -1;
    int fd_ = -1;
    int status_ = -1;
    std::string said_;
};

inline int free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 in this address, which makes bind pick an unused one; getsockname then
    // tells which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// tolvenor-sim on a TCP port of our choosing, so it can come back on the same one.
inline std::unique_ptr<Process> tcp_simulator(int port, std::vector<std::string> extra) {
    std::vector<std::string> argv{TOLVENOR_SIM, "--serial", "tcp:" + std::to_string(port), "--speed", "0",
                                  "--led",      "none"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto p = std::make_unique<Process>(argv);
    // Returns once the simulator has named its port, so a test does not connect before that.
    p->wait_for("serial port 127\\.0\\.0\\.1:([0-9]+)");
    return p;
}

struct Reply {
    int status = 0;
    json body;
    std::string text;
};

// A running server and a client for it.
class Server {
public:
    // `args` after `serve`; the history in `history` (default: a new file).
    explicit Server(std::vector<std::string> args, std::string history = {}, std::string listen = "127.0.0.1:0") {
        // The counter is raised first, so the servers of one test program get history-1.sqlite,
        // history-2.sqlite and so on. Pass an earlier server's history() to start another on the
        // same records.
        history_ = history.empty() ? scratch("history-" + std::to_string(++count()) + ".sqlite").string() : history;
        std::vector<std::string> argv{TOLVENOR_EEPROM, "serve", "--listen", listen, "--history", history_};
        const auto dashdash = std::find(args.begin(), args.end(), "--");
        argv.insert(argv.end(), args.begin(), dashdash);
        argv.insert(argv.end(), dashdash, args.end());
        process_ = std::make_unique<Process>(argv);
        const std::string url = process_->wait_for("page is at (http://[^ \n]+)");
        std::smatch m;
        static const std::regex parts("http://([^/]+):([0-9]+)/(\\?token=([0-9a-f]+))?");
        if (std::regex_search(url, m, parts)) {
            port_ = std::stoi(m[2]);
            token_ = m[4];
        }
    }
    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    const std::string &token() const { return token_; }
    const std::string &history() const { return history_; }
    Process &process() { return *process_; }

    httplib::Headers headers(bool with_token = true) const {
        httplib::Headers h{{"X-Tolvenor-Request", "1"}};
        if (with_token && !token_.empty()) {
            h.emplace("Authorization", "Bearer " + token_);
        }
        return h;
    }
    Reply get(const std::string &path, httplib::Headers h = {}) {
        // Empty headers mean the usual ones, token included. To ask without the token, pass
        // headers(false), which still holds one header.
        if (h.empty()) {
            h = headers();
        }
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(30, 0);
        return to_reply(c.Get(path, h));
    }
    Reply post(const std::string &path, const std::string &body = {}, httplib::Headers h = {}) {
        if (h.empty()) {
            h = headers();
        }
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(30, 0);
        return to_reply(c.Post(path, h, body, "application/octet-stream"));
    }

    json state() { return get("/api/state").body; }
    // Waits for the bench to be at `status` with no job running.
    json wait_idle(const std::string &status = "ready", std::chrono::seconds limit = 120s) {
        return wait_until([&](const json &s) { return s["bench"]["status"] == status && s["job"].is_null(); }, limit);
    }
    json wait_until(const std::function<bool(const json &)> &ok, std::chrono::seconds limit = 120s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        json s;
        while (std::chrono::steady_clock::now() < end) {
            s = state();
            if (ok(s)) {
                return s;
            }
            std::this_thread::sleep_for(20ms); // a real server's time, not the board's
        }
        // At the limit the last state seen is returned although `ok` refused it, so the caller
        // must check what it gets.
        return s;
    }
    // Starts a job and waits for its end; the history's record of it.
    json run(const std::string &path, const std::string &body = {}) {
        const Reply r = post(path, body);
        if (r.status != 202) {
            return {{"refused", r.status}, {"error", r.body.value("error", r.text)}};
        }
        const auto id = r.body["job"].get<std::int64_t>();
        // Comparing the id keeps an earlier job, still shown as the last one, from being taken for
        // this one.
        const json s =
            wait_until([&](const json &st) { return st["job"].is_null() && st["last"].value("id", -1) == id; });
        const json last = s["last"];
        // The record is filed under history_id, not under the job's id. Without one, the state's
        // own summary is the answer.
        if (!last.contains("history_id")) {
            return last;
        }
        return get("/api/jobs/" + std::to_string(last["history_id"].get<std::int64_t>())).body;
    }

private:
    static int &count() {
        static int n = 0;
        return n;
    }
    static Reply to_reply(const httplib::Result &res) {
        Reply r;
        // No answer at all leaves status 0 and a null body.
        if (!res) {
            return r;
        }
        r.status = res->status;
        r.text = res->body;
        // Parsing without exceptions turns a body that is not JSON into a discarded value; `text`
        // still has it as it came.
        r.body = json::parse(res->body, nullptr, false);
        return r;
    }
    std::unique_ptr<Process> process_;
    std::string history_, token_;
    int port_ = 0;
};

} // namespace serve_test
