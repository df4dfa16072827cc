// The real debugger against the server and the fake target: gdb-multiarch
// must take the target description as it is (no `set architecture`, no
// file) and drive registers, memory, breakpoints, steps and monitor
// commands. Skipped where gdb-multiarch is not installed.
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "fake_target.h"
#include "tolvenor/gdb/server.h"

namespace tolvenor::gdb {
namespace {

using namespace std::chrono_literals;

// Runs the command through the shell and collects its standard output until it ends. The exit
// status is dropped, and a pipe that can't be opened gives the same empty string as a silent
// command.
std::string run_command(const std::string &command) {
    std::string out;
    const std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) {
        return out;
    }
    char buffer[4096];
    // fread returns 0 at the end of the output, which ends the loop. The buffer has no terminating
    // null, hence the append by length.
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) {
        out.append(buffer, n);
    }
    return out;
}

// GDB blocks this thread until it exits, so a second thread has to serve the connection meanwhile.
TEST(GdbClient, GdbMultiarchDebugsThroughTheServer) {
    const std::string gdb = GDB_MULTIARCH;
    // CMake's find_program leaves a value ending in NOTFOUND when it finds no program.
    if (gdb.empty() || gdb.ends_with("NOTFOUND")) {
        GTEST_SKIP() << "gdb-multiarch not installed";
    }

    test::FakeTarget target;
    target.regs[regnum::kD0] = 0x3ff0000000000000; // 1.0: s0 = 0, s1 = 1.875
    target.flash[0x10] = 0x5a;
    std::string error;
    // Port 0 lets the system pick a free one; server->port() tells which.
    const auto server = GdbServer::listen(0, target, error);
    ASSERT_TRUE(server) << error;
    server->monitor().add("chips", "list the chips",
                          [](std::string_view) { return std::string("8 chips in sockets 0-7\n"); });

    std::atomic<bool> done = false;
    std::thread serving([&] {
        while (!done) {
            server->service(10ms);
        }
    });
    const std::string port = std::to_string(server->port());
    // print numbers its results, so $4 and $5 below are the two values of pc. The continue walks
    // from 0x08000100 to the breakpoint in eight steps of 2, and stepi adds 2 more.
    const std::string commands[] = {
        "set remotetimeout 10",
        "target remote 127.0.0.1:" + port,
        "info registers pc sp xpsr msp psp primask basepri faultmask control",
        "p $d0",
        "p $s1",
        "p/x $fpscr",
        "x/1xb 0x08000010",
        "monitor chips",
        "monitor help",
        "break *0x08000110",
        "continue",
        "p/x $pc",
        "stepi",
        "p/x $pc",
        "detach",
    };
    std::string line = gdb + " -nx -batch";
    for (const std::string &c : commands) {
        // Single quotes keep the shell from expanding $d0 or $pc, so a command must not contain
        // one itself.
        line += " -ex '" + c + "'";
    }
    const std::string out = run_command(line + " 2>&1");
    // Stop and join before the checks: the serving thread uses target, and after the join this
    // thread can read it without a race.
    done = true;
    serving.join();

    for (const std::string_view expected :
         {"pc             0x8000100", "sp             0x20000400", "msp            0x20000400", "control        0x0",
          "$1 = 1", "$2 = 1.875", "0x8000010:\t0x5a", "8 chips in sockets 0-7", "reset  ", "$4 = 0x8000110",
          "$5 = 0x8000112"}) {
        EXPECT_NE(out.find(expected), std::string::npos) << expected << " not in:\n" << out;
    }
    EXPECT_TRUE(target.detached);
    EXPECT_TRUE(target.breakpoints.empty()) << "GDB removes its breakpoints before it leaves";
}

} // namespace
} // namespace tolvenor::gdb
