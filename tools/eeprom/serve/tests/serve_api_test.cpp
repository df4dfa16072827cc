// tolvenor-eeprom serve against tolvenor-sim: each job through the JSON
// API, one job at a time, Cancel, bad requests, the token, a page that
// leaves mid-job, a board killed mid-job, the history across a restart.
#include <fstream>
#include <random>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "serve_support.h"

using namespace serve_test;

namespace {

// Chips sit in sockets 0, 2 and 5 only. The cases rely on that: bank 1 has to answer ABSENT, and
// bank 3 is the one nobody has read.
const std::vector<std::string> kBench{"--sim", "--", "--chips", "0,2,5", "--eeprom-dir", "none"};

// The standard fixes the sequence of mt19937 for a given seed, so a failing run can be repeated
// with the same bytes.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s) {
        c = static_cast<char>(rng() & 0xFF);
    }
    return s;
}

// Upper case, to match what the server's contents reply uses. The loop variable is unsigned
// because a signed char from 0x80 up would give a negative index.
std::string hex_of(const std::string &bytes) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : bytes) {
        s += d[c >> 4];
        s += d[c & 0xF];
    }
    return s;
}

// The steps build on one another: the bytes written to bank 2 are the ones verified, read,
// downloaded and partly erased below, and the history counts at the end rely on the jobs run
// before them.
TEST(ServeApi, EachJobOnASimulatedBench) {
    Server s(kBench);
    ASSERT_TRUE(s.ok()) << s.process().said();
    // The sockets at a glance: the scan the server runs once the board answers.
    json st = s.wait_until([](const json &x) { return !x["last"].is_null() && x["job"].is_null(); });
    for (int b = 0; b < 8; ++b) {
        EXPECT_EQ(st["sockets"][b]["present"], b == 0 || b == 2 || b == 5) << b;
    }

    const std::string file = random_bytes(256, 7);
    // 256 bytes from 0x100 fill 0x100..0x1FF, the same range the read job names further down.
    json plan = s.post("/api/plan?bank=2&at=0x100", file).body;
    EXPECT_EQ(plan["bytes"], 256);
    EXPECT_FALSE(plan["known"]); // not read yet: every byte counts
    EXPECT_GT(plan["seconds"].get<double>(), 0);

    json w = s.run("/api/write?bank=2&at=0x100", file);
    ASSERT_EQ(w["verdict"], "PASS") << w;
    // A real bench's time for it, as the command line tells it: the plan's, near enough.
    EXPECT_NEAR(w["result"]["board_seconds"].get<double>(), plan["seconds"].get<double>(),
                0.1 * plan["seconds"].get<double>());
    // A random byte may equal what the chip already holds and is then left alone, so only the sum
    // of the two counts is certain.
    EXPECT_EQ(w["result"]["passes"][0]["written"].get<int>() + w["result"]["passes"][0]["unchanged"].get<int>(), 256);
    EXPECT_EQ(w["range_first"], 0x100);
    // As on the command line, what the write replaced is kept first.
    const std::string backup = w["result"].value("backup", "");
    EXPECT_TRUE(std::filesystem::is_regular_file(backup)) << w["result"];
    EXPECT_EQ(w["file_sha256"].get<std::string>().size(), 64u);
    // The write's read-back is what the page's hex view shows.
    EXPECT_EQ(s.get("/api/banks/2/contents").body["bytes"], hex_of(file));
    plan = s.post("/api/plan?bank=2&at=0x100", file).body;
    EXPECT_TRUE(plan["known"]);
    // The write's read-back covers exactly this span, so the plan now compares real values and
    // finds all 256 equal.
    EXPECT_EQ(plan["differ"], 0);

    EXPECT_EQ(s.run("/api/verify?bank=2&at=0x100", file)["verdict"], "PASS");
    std::string changed = file;
    // Flips a single bit in byte 17, so exactly one mismatch is due, at 0x100 + 17 = 0x111.
    changed[17] = static_cast<char>(changed[17] ^ 0x01);
    json v = s.run("/api/verify?bank=2&at=0x100", changed);
    EXPECT_EQ(v["verdict"], "FAIL");
    ASSERT_EQ(v["result"]["mismatches"].size(), 1u);
    EXPECT_EQ(v["result"]["mismatches"][0]["address"], 0x100 + 17);

    EXPECT_EQ(s.run("/api/read?bank=2&range=0x100:0x1FF")["verdict"], "PASS");
    EXPECT_EQ(s.get("/api/banks/2/download?format=bin").text, file);
    // The start of an Intel HEX record: 0x10 data bytes, address 0x0100, type 00 for data. It
    // shows that the download keeps the chip's addresses and does not begin at 0.
    EXPECT_NE(s.get("/api/banks/2/download?format=hex").text.find(":10010000"), std::string::npos);

    EXPECT_EQ(s.run("/api/erase?bank=2&range=0x100:0x10F")["verdict"], "PASS");
    EXPECT_EQ(s.run("/api/read?bank=2&range=0x100:0x10F")["verdict"], "PASS");
    // The contents are now those of the latest, shorter read: 16 erased bytes of 0xFF, so 32
    // letters F and not 512 digits.
    EXPECT_EQ(s.get("/api/banks/2/contents").body["bytes"], std::string(32, 'F'));

    json t = s.run("/api/test?bank=5&range=0:63&patterns=zeros,checker");
    EXPECT_EQ(t["verdict"], "PASS") << t;
    // One phase for each pattern asked for.
    EXPECT_EQ(t["result"]["phases"].size(), 2u);
    // An empty socket is no bad request: the job is accepted and runs, and its verdict tells that
    // the chip is missing.
    EXPECT_EQ(s.run("/api/test?bank=1&range=0:15")["verdict"], "ABSENT");
    st = s.state();
    EXPECT_EQ(st["sockets"][5]["verdict"], "PASS");
    EXPECT_EQ(st["sockets"][1]["present"], false);

    // The keys and replies of a job.
    const std::string trace = s.get("/api/jobs/" + std::to_string(w["id"].get<int>()) + "/trace").text;
    EXPECT_NE(trace.find("keys:"), std::string::npos);
    EXPECT_NE(trace.find("replies:"), std::string::npos);

    const json all = s.get("/api/history").body;
    // Nine is the scan at start plus the eight jobs above: one write, two verifies, two reads, one
    // erase and two tests. It is a lower bound, so a further scan by the server does no harm.
    EXPECT_GE(all.size(), 9u);
    const json bank2 = s.get("/api/history?bank=2&verdict=FAIL").body;
    // Of the jobs on bank 2 only the verify with the flipped bit failed, so both filters must have
    // been applied together.
    ASSERT_EQ(bank2.size(), 1u);
    EXPECT_EQ(bank2[0]["command"], "verify");
    EXPECT_EQ(bank2[0]["bad_cells"], 1);
}

// The page writes as the command line does: a 24C32 in a 24C64's socket is
// named before the file is written around it, and the chip keeps its bytes.
TEST(ServeApi, AWriteToASmallerChipIsRefusedBeforeItsBytesAreLost) {
    Server s({"--sim", "--", "--chips", "3=24c32", "--eeprom-dir", "none"});
    ASSERT_TRUE(s.ok()) << s.process().said();
    s.wait_idle();
    // 8192 bytes fill a 24C64, but a 24C32 holds 4096 and ignores the top address bit, so byte
    // 4096 of the file would land on address 0 again.
    const json w = s.run("/api/write?bank=3", random_bytes(8192, 3));
    EXPECT_EQ(w["verdict"], "FAIL") << w;
    EXPECT_EQ(w["result"]["wraparound"]["chip_bytes"], 4096) << w;
    // Stays within the chip's real 4096 bytes, because a read past them would show the wraparound
    // and not give a plain PASS.
    const json r = s.run("/api/read?bank=3&range=0:4095");
    ASSERT_EQ(r["verdict"], "PASS") << r;
    // All 0xFF means still blank: the refused write left nothing behind.
    EXPECT_EQ(s.get("/api/banks/3/contents").body["bytes"], hex_of(std::string(4096, '\xFF')));
    // Once it holds something, a read of the whole socket shows its bytes twice, and says so.
    ASSERT_EQ(s.run("/api/write?bank=3", random_bytes(4096, 4))["verdict"], "PASS");
    const json whole = s.run("/api/read?bank=3");
    EXPECT_EQ(whole["verdict"], "FAIL") << whole;
    EXPECT_EQ(whole["result"]["wraparound"]["chip_bytes"], 4096) << whole;
}

TEST(ServeApi, OneJobAtATimeAndCancelLeavesTheBoardAtItsMenu) {
    Server s(kBench);
    ASSERT_TRUE(s.ok()) << s.process().said();
    s.wait_until([](const json &x) { return !x["last"].is_null() && x["job"].is_null(); });
    // No range and no patterns, so the whole chip is tested, which keeps the board busy while the
    // second request comes in.
    const Reply first = s.post("/api/test?bank=0");
    ASSERT_EQ(first.status, 202) << first.text;
    const Reply second = s.post("/api/read?bank=2");
    EXPECT_EQ(second.status, 409);
    EXPECT_NE(second.body["error"].get<std::string>().find("busy with job"), std::string::npos) << second.text;
    // Waits for the first progress, so that Cancel meets a job already at work on the chip and not
    // one just accepted.
    s.wait_until([](const json &x) { return x["job"].value("done", 0) > 0; });
    ASSERT_EQ(s.post("/api/cancel").status, 200);
    json st = s.wait_idle();
    EXPECT_EQ(st["last"]["verdict"], "INTERRUPTED");
    EXPECT_EQ(s.post("/api/cancel").status, 409); // nothing left to stop
    // At its menu: the next job runs as usual.
    const json scan = s.run("/api/scan");
    ASSERT_EQ(scan["verdict"], "PASS") << scan;
    // A job broken off halfway could leave the board in the middle of a dialogue; a scan that
    // still finds the chip in socket 2 shows that it did not.
    EXPECT_EQ(scan["result"]["banks"][2]["present"], true);
}

// One row of the table below. The name becomes part of the test's name, so it may hold only
// letters, digits and underscores. The body is used for POST rows only, and an empty reason
// matches any text, which leaves just the status to check.
struct BadRequest {
    const char *name;
    const char *method, *path;
    std::string body;
    int status;
    const char *reason; // a part of the one line
};

// GoogleTest finds this by its name and argument type and prints the request with a failing case;
// without it the report would show the struct's raw bytes.
void PrintTo(const BadRequest &c, std::ostream *os) { *os << c.method << ' ' << c.path; }

// All rows share one server, since a refused request should leave nothing behind that the next
// could notice. This also spares a start and a first scan per row.
class ServeBadRequests : public ::testing::TestWithParam<BadRequest> {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<Server>(kBench); }
    // Ends the server process here, not in the destruction of statics after main.
    static void TearDownTestSuite() { server_.reset(); }
    static std::unique_ptr<Server> server_;
};
std::unique_ptr<Server> ServeBadRequests::server_;

TEST_P(ServeBadRequests, GetAFourHundredWithOneLine) {
    const BadRequest &c = GetParam();
    Server &s = *server_;
    ASSERT_TRUE(s.ok());
    // Lets the scan at start finish first, so that no row can be answered with "busy" in place of
    // its own reason.
    s.wait_idle();
    const Reply r = std::string(c.method) == "GET" ? s.get(c.path) : s.post(c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.text;
    const std::string why = r.body.value("error", "");
    EXPECT_NE(why.find(c.reason), std::string::npos) << r.text;
    EXPECT_EQ(why.find('\n'), std::string::npos);
    // Asked after each row, so the one that brought the server down is the one that fails.
    EXPECT_EQ(s.get("/api/state").status, 200); // still serving
}

// Three rows get 413 in two ways. 8193 bytes is one more than the chip holds, and 8000 + 200 =
// 8200 runs past its end; both are refused by the upload parser. 70000 is over the 65536-byte body
// limit, so the HTTP library refuses it before the route runs and the error handler words the
// reply.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServeBadRequests,
    ::testing::Values(
        BadRequest{"BankOutOfRange", "POST", "/api/read?bank=9", "", 400, "not a bank"},
        BadRequest{"NoBank", "POST", "/api/read", "", 400, "which bank"},
        BadRequest{"RangeBackwards", "POST", "/api/read?bank=1&range=5:2", "", 400, "range"},
        BadRequest{"RangeOffTheChip", "POST", "/api/read?bank=1&range=0:9000", "", 400, "range"},
        BadRequest{"UnknownFormat", "POST", "/api/write?bank=1&format=elf", "x", 400, "bin or hex"},
        BadRequest{"EmptyFile", "POST", "/api/write?bank=1", "", 400, "empty"},
        BadRequest{"FileLargerThanTheChip", "POST", "/api/write?bank=1", std::string(8193, 'x'), 413, "does not fit"},
        BadRequest{"FilePastTheEnd", "POST", "/api/write?bank=1&at=8000", std::string(200, 'x'), 413, "does not fit"},
        BadRequest{"UploadLargerThanAnyImage", "POST", "/api/write?bank=1", std::string(70000, 'x'), 413, "larger"},
        BadRequest{"BrokenHex", "POST", "/api/verify?bank=1&format=hex", ":10000000zz\n", 400, ""},
        BadRequest{"UnknownPattern", "POST", "/api/test?bank=1&patterns=stripes", "", 400, "stripes"},
        BadRequest{"NegativeSeed", "POST", "/api/test?bank=1&seed=-4", "", 400, "seed"},
        BadRequest{"VerifyNotABoolean", "POST", "/api/erase?bank=1&verify=maybe", "", 400, "verify"},
        BadRequest{"DateNotADate", "GET", "/api/history?since=yesterday", "", 400, "YYYY-MM-DD"},
        BadRequest{"BankNotRead", "GET", "/api/banks/3/contents", "", 404, "not been read"},
        BadRequest{"NoSuchJob", "GET", "/api/jobs/999999", "", 404, "no job"},
        BadRequest{"NoSuchPage", "GET", "/etc/passwd", "", 404, "no such page"},
        BadRequest{"PathOutOfTheApi", "GET", "/api/banks/../../x", "", 404, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ServeAccess, LoopbackWantsOurHostAndHeader) {
    Server s(kBench);
    ASSERT_TRUE(s.ok());
    // Headers named in a call take the place of the helper's usual ones, so this request really
    // goes out without X-Tolvenor-Request.
    EXPECT_EQ(s.post("/api/scan", "", {{"X-Other", "1"}}).status, 403); // no X-Tolvenor-Request
    EXPECT_EQ(s.get("/api/state", {{"Host", "attacker.example:8426"}}).status, 403);
    EXPECT_EQ(s.get("/api/state", {{"Host", "localhost"}}).status, 200);
}

TEST(ServeAccess, AnyOtherAddressNeedsTheTokenOnEveryRequest) {
    Server s(kBench, {}, "0.0.0.0:0");
    ASSERT_TRUE(s.ok()) << s.process().said();
    ASSERT_EQ(s.token().size(), 64u) << s.process().said();
    // The header that is enough on loopback does not replace the token here. No token gives 401, a
    // wrong one 403.
    EXPECT_EQ(s.get("/api/state", {{"X-Tolvenor-Request", "1"}}).status, 401);
    EXPECT_EQ(s.get("/", {{"X-Tolvenor-Request", "1"}}).status, 401);
    EXPECT_EQ(s.get("/api/state", {{"Authorization", "Bearer " + std::string(32, '0')}}).status, 403);
    EXPECT_EQ(s.get("/api/state", {{"X-Tolvenor-Token", s.token()}}).status, 200);
    EXPECT_EQ(s.get("/api/state").status, 200); // Authorization: Bearer
    // In the address only where a browser cannot send a header: the page and its event stream.
    EXPECT_EQ(s.get("/?token=" + s.token(), {{"X-Any", "1"}}).status, 200);
    // X-Any only keeps the helper from adding its usual Authorization header, so the token in the
    // address stands alone and is refused for an API path.
    EXPECT_EQ(s.get("/api/state?token=" + s.token(), {{"X-Any", "1"}}).status, 401);
    EXPECT_EQ(s.post("/api/scan?token=" + s.token(), "", {{"X-Tolvenor-Request", "1"}}).status, 401);
}

TEST(ServeApi, APageThatLeavesMidJobLeavesTheJobToFinish) {
    Server s(kBench);
    ASSERT_TRUE(s.ok());
    s.wait_until([](const json &x) { return !x["last"].is_null() && x["job"].is_null(); });
    {
        // A page with its event stream open starts a write and goes away.
        httplib::Client page("127.0.0.1", s.port());
        // The receiver returns false at the first chunk, which makes the client drop the
        // connection. That happens on its own thread, alongside the write posted below.
        std::thread events([&] { page.Get("/api/events", [](const char *, std::size_t) { return false; }); });
        ASSERT_EQ(s.post("/api/write?bank=0", random_bytes(512, 3)).status, 202);
        events.join();
        page.stop();
    }
    const json st = s.wait_idle();
    // The job belongs to the bench service and not to the connection, so it runs to its end with
    // nobody watching.
    EXPECT_EQ(st["last"]["verdict"], "PASS") << st;
    EXPECT_EQ(s.run("/api/scan")["verdict"], "PASS");
}

TEST(ServeApi, ABoardKilledMidJobIsShownGoneAndFoundAgain) {
    // The port is picked by the test, because the second simulator has to come back on the one the
    // server keeps trying.
    const int port = free_port();
    auto sim = tcp_simulator(port, {"--eeprom-dir", "none", "--chips", "0,2,5"});
    Server s({"--tcp", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(s.ok()) << s.process().said();
    s.wait_until([](const json &x) { return !x["last"].is_null() && x["job"].is_null(); });
    ASSERT_EQ(s.post("/api/test?bank=0").status, 202);
    // The kill must hit a job that is under way; before any progress it might only meet an idle
    // board.
    s.wait_until([](const json &x) { return x["job"].value("done", 0) > 0; });
    // SIGKILL cannot be caught, so the simulator ends without any goodbye, like a board that loses
    // its power.
    sim->stop(SIGKILL);
    json st = s.wait_idle("gone");
    EXPECT_EQ(st["last"]["verdict"], "ERROR") << st;
    const Reply refused = s.post("/api/read?bank=0");
    // With the board gone a new job is refused at once with 503; it does not wait in a queue for
    // the board to return.
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(refused.body["error"].get<std::string>().find("gone"), std::string::npos);
    // Back on the same port: the server finds it again by itself.
    sim = tcp_simulator(port, {"--eeprom-dir", "none", "--chips", "0,2,5"});
    st = s.wait_idle("ready");
    EXPECT_EQ(st["bench"]["status"], "ready");
    EXPECT_EQ(s.run("/api/read?bank=2&range=0:15")["verdict"], "PASS");
}

// Reads in binary mode so that no byte is translated and two reads compare exactly.
std::string file_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void set_user_version(const std::string &path, int v) {
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, ("PRAGMA user_version = " + std::to_string(v)).c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

TEST(ServeHistory, SurvivesARestartAndOtherBuildsFilesAreLeftAlone) {
    const std::string path = scratch("kept.sqlite").string();
    // A file left by an earlier run would bring its own jobs into the counts and verdicts.
    std::filesystem::remove(path);
    {
        Server s(kBench, path);
        ASSERT_TRUE(s.ok());
        s.wait_idle();
        ASSERT_EQ(s.run("/api/test?bank=2&range=0:31&patterns=zeros")["verdict"], "PASS");
        // SIGTERM goes the same way as Ctrl-C, through the signal thread, and the clean stop shows
        // as exit status 0.
        EXPECT_EQ(s.process().stop(SIGTERM), 0);
    }
    {
        Server s(kBench, path);
        ASSERT_TRUE(s.ok());
        const json h = s.get("/api/history?verdict=PASS&bank=2").body;
        ASSERT_GE(h.size(), 1u);
        EXPECT_EQ(h[0]["command"], "test");
        EXPECT_EQ(s.state()["sockets"][2]["verdict"], "PASS"); // the last verdict comes back too
    }
    // The server's scope has ended, so the terminal command reads the file by itself with no
    // server running.
    Process list({TOLVENOR_EEPROM, "history", "--history", path, "--bank", "2"});
    EXPECT_EQ(list.finish(), 0) << list.said();
    EXPECT_NE(list.said().find(" test "), std::string::npos) << list.said();
    EXPECT_NE(list.said().find("PASS"), std::string::npos);

    // A newer build's file, and a file that is no history: refused, unchanged.
    set_user_version(path, 99);
    const std::string other = scratch("other.sqlite").string();
    { std::ofstream(other, std::ios::binary | std::ios::trunc) << "not a database, but someone's notes\n"; }
    for (const auto &[file, why] : {std::pair{path, "newer"}, std::pair{other, "left as it is"}}) {
        // Taken before the start, so the comparison at the end of the loop catches even a single
        // byte written to a file that is then refused.
        const std::string before = file_bytes(file);
        // Port 0 rules out a clash over the port, which also exits with 2; the text in why tells
        // that the history was the cause.
        Process p({TOLVENOR_EEPROM, "serve", "--sim", "--listen", "127.0.0.1:0", "--history", file});
        EXPECT_EQ(p.finish(), 2) << p.said();
        EXPECT_NE(p.said().find(why), std::string::npos) << p.said();
        EXPECT_EQ(file_bytes(file), before);
    }
}

} // namespace
