/*
 * Wraps a link so that the bytes passing through it are also written to a file, one timed line per
 * key sent or chunk received. The wrapper owns both the inner link and the file, and closes the
 * file when destroyed.
 */
#include "trace_link.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "menu_client.h"

namespace tolvenor::eeprom {

namespace {

class TraceLink final : public ForwardingLink {
public:
    TraceLink(std::unique_ptr<Link> inner, std::FILE *f) : ForwardingLink(std::move(inner)), f_(f), t0_(now()) {
        std::fprintf(f_, "# %s\n", describe().c_str());
    }
    ~TraceLink() override { std::fclose(f_); }
    void send(std::uint8_t byte) override {
        // Logged before sending, so the key is in the trace even if the send throws.
        line('>', std::string(1, static_cast<char>(byte)));
        ForwardingLink::send(byte);
    }
    std::string receive(std::chrono::steady_clock::time_point until) override {
        std::string got = ForwardingLink::receive(until);
        if (!got.empty()) {
            line('<', got);
        }
        return got;
    }

private:
    void line(char dir, const std::string &bytes) {
        const double t = std::chrono::duration<double>(now() - t0_).count();
        std::fprintf(f_, "%12.6f %c %s\n", t, dir, printable(bytes, bytes.size()).c_str());
        // Flushed line by line, so the trace is complete up to the last event if the program dies.
        std::fflush(f_);
    }
    std::FILE *f_;
    std::chrono::steady_clock::time_point t0_;
};

} // namespace

std::unique_ptr<Link> trace_link(std::unique_ptr<Link> inner, const std::string &path) {
    // For "-" stderr is duplicated, because the destructor's fclose() would otherwise close the
    // real one.
    std::FILE *f = path == "-" ? fdopen(dup(2), "w") : std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
    return std::make_unique<TraceLink>(std::move(inner), f);
}

} // namespace tolvenor::eeprom
