// A program of the bench (tolvenor-sim, tolvenor-eeprom) as a child process:
// its standard streams on pipes, read without blocking, a guard against a
// run that never ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tolvenor::testing {

class Subprocess {
public:
    // Starts `args[0]` with the rest as arguments. Standard input is a pipe
    // left open until close_stdin().
    explicit Subprocess(const std::vector<std::string> &args);
    ~Subprocess();
    Subprocess(const Subprocess &) = delete;
    Subprocess &operator=(const Subprocess &) = delete;

    void write_stdin(std::string_view bytes);
    void close_stdin();

    // Reads until `needle` is in the stream (true) or the process ended or
    // the guard ran out (false).
    bool wait_stdout(std::string_view needle, std::chrono::seconds guard = std::chrono::seconds(120));
    bool wait_stderr(std::string_view needle, std::chrono::seconds guard = std::chrono::seconds(120));

    void signal(int sig);
    // Waits for the end (the guard kills it) and returns the exit status, or
    // 128 + the signal that ended it.
    int wait(std::chrono::seconds guard = std::chrono::seconds(240));

    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }
    pid_t pid() const { return pid_; }

private:
    bool pump(std::chrono::milliseconds timeout); // false when both streams are closed
    bool wait_for(const std::string &stream, std::string_view needle, std::chrono::seconds guard);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    int status_ = -1;
};

struct Result {
    int status;
    std::string out;
    std::string err;
};

// Runs to the end with `input` piped in.
Result run(const std::vector<std::string> &args, std::string_view input = {});

// A fresh folder under /tmp, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path &path() const { return path_; }
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path &path);

} // namespace tolvenor::testing
