// run_interactive at speed 0 on the real image with a scripted line: when
// the run waits on the line, and the instant a key reaches the board, all in
// virtual time (the line never really waits).
#include <arpa/inet.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "session.h"
#include "tolvenor/testing/console.h"

namespace tolvenor::cli {
namespace {

using namespace std::chrono_literals;
using devices::Nanos;
namespace console = ::tolvenor::testing::console;

constexpr Nanos kMs = 1'000'000;
constexpr Nanos kGuard = 20'000 * kMs; // a script that never quits ends here

// One look the run took at the line, and the board as the test saw it then.
struct Look {
    Nanos at;
    std::chrono::nanoseconds timeout;
    bool spoken;             // the board had sent something
    Nanos quiet;             // since the last serial or bus activity
    std::size_t typed_ahead; // bytes still waiting in the TypeAhead
};

class ScriptedLink final : public SerialLink {
public:
    using Script = std::function<std::string(const Look &)>;
    ScriptedLink(std::function<Look(std::chrono::nanoseconds)> look, Script script)
        : look_(std::move(look)), script_(std::move(script)) {}
    void wait(std::chrono::nanoseconds timeout, std::string &typed) override {
        looks.push_back(look_(timeout));
        typed += script_(looks.back());
    }
    void send(std::string_view bytes) override { received += bytes; }
    bool quit_requested() const override { return quit || (!looks.empty() && looks.back().at > kGuard); }

    std::vector<Look> looks;
    std::string received;
    bool quit = false;

private:
    std::function<Look(std::chrono::nanoseconds)> look_;
    Script script_;
};

class InteractiveRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(TOLVENOR_FIRMWARE_ELF)) {
            GTEST_SKIP() << "firmware image not built: " << TOLVENOR_FIRMWARE_ELF;
        }
        mcu::BenchOptions o;
        o.image = TOLVENOR_FIRMWARE_ELF;
        o.history = mcu::History::None;
        bench_ = std::make_unique<Bench>(o);
        subs_.push_back(bench_->on_serial_output([this](const devices::SerialFrame &f) {
            spoken_ = true;
            last_activity_ = std::max(last_activity_, f.end);
        }));
        subs_.push_back(bench_->on_serial_input([this](const devices::SerialFrame &f) {
            keys_.push_back(f);
            last_activity_ = std::max(last_activity_, f.end);
        }));
        subs_.push_back(bench_->on_bus_event(
            [this](const devices::BusEvent &e) { last_activity_ = std::max(last_activity_, e.end); }));
    }

    // Runs at speed 0 until `script` sets link.quit.
    void run(TypeAhead &ahead, const std::function<std::string(ScriptedLink &, const Look &)> &script,
             Debugger *debugger = nullptr) {
        link_ = std::make_unique<ScriptedLink>(
            [this, &ahead](std::chrono::nanoseconds timeout) {
                return Look{bench_->now(), timeout, spoken_, bench_->now() - last_activity_, ahead.waiting()};
            },
            [this, &script](const Look &l) { return script(*link_, l); });
        Watch watch(*bench_, [this](std::string_view b) { link_->send(b); }, nullptr, nullptr, {});
        EXPECT_EQ(run_interactive(*bench_, *link_, watch, ahead, 0.0, debugger), 0);
        ASSERT_LT(link_->looks.back().at, kGuard) << "the script never ended the run";
    }

    // Only a board that has spoken and then been quiet for 20 ms gets a look
    // that waits: the start-up pause and a busy board run flat out.
    void expect_waits_only_when_settled() const {
        for (const Look &l : link_->looks) {
            if (l.timeout > 0ns) {
                ASSERT_TRUE(l.spoken) << "waited at " << l.at << " before the board said anything";
                ASSERT_GE(l.quiet, 20 * kMs) << "waited at " << l.at << " on a busy board";
            }
        }
    }

    std::unique_ptr<Bench> bench_;
    std::vector<devices::Subscription> subs_;
    bool spoken_ = false;
    Nanos last_activity_ = 0;
    std::vector<devices::SerialFrame> keys_; // as put on RX
    std::unique_ptr<ScriptedLink> link_;
};

TEST_F(InteractiveRun, SettledBoardWaitsOnTheLineAndTakesAKeyAtOnce) {
    TypeAhead ahead(50 * kMs);
    int idle_looks = 0;
    std::optional<Nanos> key_at;
    run(ahead, [&](ScriptedLink &link, const Look &l) -> std::string {
        if (l.timeout == 0ns) {
            return {};
        }
        ++idle_looks;
        if (!key_at && idle_looks == 5) {
            key_at = l.at;
            idle_looks = 0;
            return "1"; // arrives while the run waits
        }
        link.quit = key_at && idle_looks == 5;
        return {};
    });
    expect_waits_only_when_settled();
    ASSERT_TRUE(key_at);
    ASSERT_EQ(keys_.size(), 1u);
    EXPECT_EQ(keys_[0].start, *key_at); // typed at the board's instant, not a slice later
    EXPECT_EQ(link_->received, console::power_up() + "1" + console::kBankPrompt);

    // Between two idle looks with nothing typed, virtual time still runs
    // several times faster than the wall time waited.
    int pairs = 0;
    for (std::size_t i = 1; i < link_->looks.size(); ++i) {
        const Look &a = link_->looks[i - 1], &b = link_->looks[i];
        if (a.timeout > 0ns && b.timeout > 0ns && a.at != *key_at) {
            ++pairs;
            EXPECT_GE(b.at - a.at, 4 * a.timeout.count()) << "at " << a.at;
        }
    }
    EXPECT_GE(pairs, 4);
}

TEST_F(InteractiveRun, TextTypedAheadIsNotHeldUpByTheWait) {
    TypeAhead ahead(200 * kMs); // due well after the board has settled
    ahead.add("1");
    int idle_after = 0;
    run(ahead, [&](ScriptedLink &link, const Look &l) -> std::string {
        if (l.timeout > 0ns) {
            EXPECT_EQ(l.typed_ahead, 0u) << "waited at " << l.at << " with a byte typed ahead";
            link.quit = ++idle_after == 3;
        }
        return {};
    });
    expect_waits_only_when_settled();
    ASSERT_EQ(keys_.size(), 1u);
    EXPECT_EQ(link_->received, console::power_up() + "1" + console::kBankPrompt);
}

// An attached debugger is served between slices, so the run keeps looking
// rather than waiting on the line.
TEST_F(InteractiveRun, AttachedDebuggerKeepsTheRunAtFullSpeed) {
    mcu::DebugPort port(*bench_, false);
    std::string error;
    const auto server = gdb::GdbServer::listen(0, port, error);
    ASSERT_TRUE(server) << error;
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server->port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    const std::string resume = "$c#63"; // attaching halts the core
    ASSERT_EQ(::send(client, resume.data(), resume.size(), 0), static_cast<ssize_t>(resume.size()));

    Debugger debugger{*server, port};
    TypeAhead ahead(50 * kMs);
    std::optional<Nanos> menu_at;
    run(
        ahead,
        [&](ScriptedLink &link, const Look &l) -> std::string {
            EXPECT_EQ(l.timeout, 0ns) << "waited at " << l.at << " with a debugger attached";
            if (!menu_at && link.received.ends_with(console::kMenuPrompt)) {
                menu_at = l.at;
            }
            link.quit = menu_at && l.at > *menu_at + 300 * kMs;
            return {};
        },
        &debugger);
    EXPECT_TRUE(server->connected());
    ::close(client);
}

} // namespace
} // namespace tolvenor::cli
