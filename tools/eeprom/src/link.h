// The serial line to the board, whatever carries it: a board's tty (termios,
// 115200 8N1 raw, exclusive), a TCP connection to `tolvenor-sim --serial
// tcp:PORT`, or a tolvenor-sim started here on a pseudo-terminal, which is
// then opened exactly as a board's tty is. Bytes pass unchanged both ways.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvenor::eeprom {

struct LinkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Link {
public:
    virtual ~Link() = default;
    virtual void send(std::uint8_t byte) = 0;
    // What arrives until `until` (returns as soon as something has arrived,
    // or on a signal); empty when nothing came.
    virtual std::string receive(std::chrono::steady_clock::time_point until) = 0;
    virtual std::string describe() const = 0;
    // The simulator runs in virtual time; a loaded host may stall it.
    virtual bool simulated() const { return false; }
    // Started just now: the banner and the menu are on their way.
    virtual bool fresh_start() const { return false; }
    // The clock every deadline on this line is counted on; a scripted board
    // in the tests runs its own, so that waits cost no real time.
    virtual std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
};

// Another link with everything passed on: the base of links that watch or
// change one thing of it (a trace, a restart).
class ForwardingLink : public Link {
public:
    explicit ForwardingLink(std::unique_ptr<Link> inner) : inner_(std::move(inner)) {}
    void send(std::uint8_t byte) override { inner_->send(byte); }
    std::string receive(std::chrono::steady_clock::time_point until) override { return inner_->receive(until); }
    std::string describe() const override { return inner_->describe(); }
    bool simulated() const override { return inner_->simulated(); }
    bool fresh_start() const override { return inner_->fresh_start(); }
    std::chrono::steady_clock::time_point now() const override { return inner_->now(); }

private:
    std::unique_ptr<Link> inner_;
};

// Throws LinkError with a one-line reason.
std::unique_ptr<Link> open_serial_port(const std::string &path);
std::unique_ptr<Link> open_tcp(const std::string &host_port);
// Starts `program` with --serial pty (and --speed 0, --led none unless `args`
// set them) and `args`, and opens the pseudo-terminal it announces. The
// simulator runs in its own process group, so Ctrl-C reaches only this tool,
// and is stopped when the link is destroyed.
std::unique_ptr<Link> spawn_simulator(const std::string &program, const std::vector<std::string> &args);

// Where tolvenor-sim is: beside this program, else the one this tree builds.
std::string default_simulator_path();

} // namespace tolvenor::eeprom
