// A debugger session against the fake target: the packets GDB sends and
// the replies it relies on.
#include <gtest/gtest.h>

#include "fake_target.h"
#include "tolvenor/gdb/hex.h"
#include "tolvenor/gdb/session.h"
#include "tolvenor/gdb/target_description.h"

namespace tolvenor::gdb {
namespace {

using test::FakeTarget;

// "$payload#cs" for a payload as sent (escapes already in place).
std::string framed(std::string_view payload) {
    // The sum is taken over the payload as given, and to_hex writes it as two digits even when it
    // is below 0x10.
    return "$" + std::string(payload) + "#" + to_hex(std::vector<std::uint8_t>{checksum(payload)});
}

// Googletest builds a new fixture for each test, so registers, breakpoints and the ack mode start
// afresh. Tests talk to the session through raw when the exact bytes matter, and through ask when
// the payload of the reply is enough.
class SessionTest : public ::testing::Test {
protected:
    // What the session sends back for `bytes`, after it polled the target once.
    std::string raw(std::string_view bytes) {
        session.receive(bytes);
        // The fake finishes a step, or a continue that meets a breakpoint, inside resume. One poll
        // is therefore enough to get the stop reply into the same output.
        session.poll();
        return session.take_output();
    }
    // The payload of the reply to one packet, its ack and checksum checked.
    std::string ask(std::string_view payload) {
        const std::string out = raw(framed(payload));
        const std::string_view ack = no_ack ? "" : "+";
        EXPECT_TRUE(out.starts_with(ack)) << payload << " -> " << out;
        const std::string reply = out.substr(ack.size());
        // Keeps silence apart from an empty packet, $#00, which is how the session answers a
        // request it doesn't support.
        if (reply.empty()) {
            return "<none>";
        }
        EXPECT_GE(reply.size(), 4u);
        // Cuts off the `$` in front and the `#` with two digits behind: $OK#9a has 6 characters,
        // so 2 are taken from position 1.
        const std::string body = reply.substr(1, reply.size() - 4);
        EXPECT_EQ(reply, framed(body)) << payload;
        return body;
    }
    std::uint32_t pc() const { return target.pc(); }

    FakeTarget target;
    MonitorCommands monitor;
    // Declared after target and monitor because it is built from them; members are destroyed in
    // reverse order, so the session goes first.
    GdbSession session{target, monitor};
    // Tells ask whether to expect a leading +. It doesn't follow the session by itself: a test
    // sets it after switching the mode.
    bool no_ack = false;
};

TEST_F(SessionTest, AnnouncesFeaturesAndServesTheTargetDescriptionInChunks) {
    const std::string supported = ask("qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=arm");
    // The size is in hex, so 1000 means 4096 bytes.
    EXPECT_NE(supported.find("PacketSize=1000"), std::string::npos);
    EXPECT_NE(supported.find("qXfer:features:read+"), std::string::npos);
    EXPECT_NE(supported.find("QStartNoAckMode+"), std::string::npos);

    std::string xml;
    for (std::size_t offset = 0;; offset += 100) {
        // The length is hex too: 64 is 100 bytes, the same as the step of offset. An m part must
        // carry the full 100, or the joined text would have a gap. The m says that more follows,
        // the l that this is the end.
        const std::string part = ask("qXfer:features:read:target.xml:" + to_hex_number(offset) + ",64");
        ASSERT_TRUE(part[0] == 'm' || part[0] == 'l') << part;
        // The text travels as escaped binary, while offset and length count the bytes before
        // escaping.
        const auto bytes = unescape_binary(std::string_view(part).substr(1));
        ASSERT_TRUE(bytes);
        xml.append(bytes->begin(), bytes->end());
        if (part[0] == 'l') {
            break;
        }
    }
    EXPECT_EQ(xml, target_xml());
    // An offset past the end is no error but an empty last part; an unknown document name is one.
    EXPECT_EQ(ask("qXfer:features:read:target.xml:ffff,10"), "l");
    EXPECT_EQ(ask("qXfer:features:read:other.xml:0,10"), "E02");
}

TEST(TargetDescription, NumbersEveryRegisterInItsFeature) {
    const std::string_view xml = target_xml();
    for (const std::string_view feature :
         {"org.gnu.gdb.arm.m-profile", "org.gnu.gdb.arm.vfp", "org.gnu.gdb.arm.m-system"}) {
        EXPECT_NE(xml.find(feature), std::string_view::npos) << feature;
    }
    const auto table = register_table();
    ASSERT_EQ(table.size(), regnum::kCount);
    // The XML header comes before the first register, so even r0 is found at a position above 0.
    std::size_t last = 0;
    for (unsigned n = 0; n < table.size(); ++n) {
        // The entry stops before the type attribute, so this loop checks name, size and number but
        // not the type.
        const std::string entry = "<reg name=\"" + std::string(table[n].name) + "\" bitsize=\"" +
                                  std::to_string(table[n].bits) + "\" regnum=\"" + std::to_string(n) + "\"";
        const std::size_t at = xml.find(entry);
        ASSERT_NE(at, std::string_view::npos) << entry;
        EXPECT_GT(at, last) << "in number order: " << entry;
        last = at;
    }
    EXPECT_EQ(table[regnum::kPc].name, "pc");
    EXPECT_EQ(table[regnum::kD0 + 15].name, "d15");
    EXPECT_EQ(table[regnum::kControl].name, "control");
}

TEST_F(SessionTest, AcksRetransmitsAndStopsAckingInNoAckMode) {
    EXPECT_EQ(raw("$qC#00"), "-");                     // bad checksum: please send again
    EXPECT_EQ(raw(framed("qC")), "+" + framed("QC1")); // ack, then the reply
    EXPECT_EQ(raw("-"), framed("QC1"));                // GDB did not get it: the same again
    EXPECT_EQ(raw("+"), "");

    EXPECT_EQ(ask("QStartNoAckMode"), "OK"); // this OK is still acked by GDB...
    // Set only now, because ask still had to see a + before the reply to QStartNoAckMode.
    no_ack = true;
    EXPECT_EQ(raw(framed("qC")), framed("QC1")); // ...from here on nobody acks
    // Without acks there is no way to ask for a repeat: a damaged packet is dropped in silence,
    // and a stray - repeats nothing.
    EXPECT_EQ(raw("$qC#00"), "");
    EXPECT_EQ(raw("-"), "");
}

TEST_F(SessionTest, ReadsAndWritesRegistersByGdbNumber) {
    target.regs[regnum::kR0] = 0x11223344;
    target.regs[regnum::kD0 + 1] = 0x0102030405060708;
    target.unavailable.insert(regnum::kBasepri);

    const std::string all = ask("g");
    // 17 core registers of 4 bytes, 16 doubles of 8 and 7 more of 4 make 224 bytes, or 448 hex
    // digits.
    ASSERT_EQ(all.size(), (17 * 4 + 16 * 8 + 7 * 4) * 2u);
    EXPECT_EQ(all.substr(0, 8), "44332211"); // little-endian
    // d0 follows the 17 core registers of 8 digits each, at 136; d1 starts 16 digits later, at
    // 152.
    EXPECT_EQ(all.substr(17 * 8, 16), "0000000000000000");
    EXPECT_EQ(all.substr(17 * 8 + 16, 16), "0807060504030201");
    EXPECT_EQ(ask("p" + to_hex_number(regnum::kPc)), "00010008");
    // An unavailable register keeps its place with one x per digit, so a reply to g would not
    // shift the registers behind it.
    EXPECT_EQ(ask("p" + to_hex_number(regnum::kBasepri)), "xxxxxxxx");
    // 0x28 is 40, one more than the number of control, the last in the table.
    EXPECT_EQ(ask("p28"), "E02"); // past the last register

    // The value is in target byte order: 02 01 00 08 is 0x08000102.
    EXPECT_EQ(ask("Pf=02010008"), "OK");
    EXPECT_EQ(pc(), 0x08000102u);
    EXPECT_EQ(ask("P12=1122334455667788"), "OK"); // d1
    EXPECT_EQ(target.regs[regnum::kD0 + 1], 0x8877665544332211u);
    EXPECT_EQ(ask("Pf=0201"), "E02"); // wrong size for pc
    EXPECT_EQ(ask("P28=00000000"), "E02");

    // The reply to g goes back as a G packet below, and the x digits of an unavailable register
    // hold no value to write.
    target.unavailable.clear();
    std::string changed = ask("g");
    changed.replace(0, 8, "efbeadde");
    EXPECT_EQ(ask("G" + changed), "OK");
    EXPECT_EQ(target.regs[regnum::kR0], 0xdeadbeefu);
    EXPECT_EQ(ask("G" + changed.substr(2)), "E01"); // not the whole set
}

TEST_F(SessionTest, ReadsAndWritesMemory) {
    target.flash[0x10] = 0xab;
    target.flash[0x11] = 0xcd;
    EXPECT_EQ(ask("m8000010,2"), "abcd");
    // Flash ends at 0x08000400, so two of the four bytes exist. A short read is a success as long
    // as it got at least one byte.
    EXPECT_EQ(ask("m80003fe,4"), "0000"); // runs off the end of flash: what there is
    EXPECT_EQ(ask("m40000000,4"), "E02"); // nothing there
    EXPECT_EQ(ask("m20000000,0"), "");
    // 0x10000 asks for 65536 bytes; the RAM gives 1024, which makes 2048 digits.
    EXPECT_EQ(ask("m20000000,10000").size(), 2 * FakeTarget::kSize); // capped by the fake's RAM, not a crash

    EXPECT_EQ(ask("M20000004,3:0a0b0c"), "OK");
    EXPECT_EQ(ask("m20000004,3"), "0a0b0c");
    EXPECT_EQ(ask("M8000000,1:00"), "E02"); // the target refuses (read-only)
    // X: binary, with `}` escapes for `#`, `$`, `}` and `*`.
    EXPECT_EQ(ask("X20000000,0:"), "OK"); // GDB's probe
    // The length counts bytes after unescaping: eight characters are sent for the four bytes 23 24
    // 7d 2a.
    EXPECT_EQ(ask("X20000000,4:}\x03}\x04}]}\x0a"), "OK");
    EXPECT_EQ(ask("m20000000,4"), "23247d2a");
    EXPECT_EQ(ask("X20000000,4:ab"), "E01"); // length does not match the data
}

TEST_F(SessionTest, SetsBreakpointsAndWatchpointsAsTargetAddressSets) {
    for (const std::string_view insert :
         {"Z0,8000120,2", "Z1,8000130,2", "Z2,20000010,4", "Z3,20000020,1", "Z4,20000030,2"}) {
        EXPECT_EQ(ask(insert), "OK") << insert;
    }
    // Z0 and Z1 go into one set, keyed by kind and address; the other three are watchpoints.
    EXPECT_EQ(target.breakpoints.size(), 2u);
    EXPECT_TRUE(target.breakpoints.contains({BreakKind::Hardware, 0x08000130}));
    EXPECT_TRUE(target.watchpoints.contains({WatchKind::Read, 0x20000020, 1}));
    EXPECT_TRUE(target.watchpoints.contains({WatchKind::Access, 0x20000030, 2}));
    EXPECT_EQ(ask("z2,20000010,4"), "OK");
    EXPECT_FALSE(target.watchpoints.contains({WatchKind::Write, 0x20000010, 4}));
    EXPECT_EQ(ask("z0,8000120,2"), "OK");
    // The first z0 took the entry out, so the target reports that there was nothing to remove.
    EXPECT_EQ(ask("z0,8000120,2"), "E02"); // not set
    EXPECT_EQ(ask("Z2,20000010,0"), "E01");
    // The empty reply tells GDB that the kind is unsupported, which is different from an error on
    // a kind that is.
    EXPECT_EQ(ask("Z5,20000010,4"), ""); // a kind this server does not offer
    target.refuse_breakpoints = true;
    EXPECT_EQ(ask("Z0,8000140,2"), "E02");
    // A software breakpoint is an entry in the target's set, so no instruction in flash is
    // overwritten.
    EXPECT_TRUE(std::all_of(target.flash.begin(), target.flash.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(SessionTest, ContinueRunsToABreakpointAndStepMovesOneInstruction) {
    EXPECT_EQ(ask("?"), "T05");
    EXPECT_EQ(ask("Z0,8000110,2"), "OK");
    // The fake walks from 0x08000100 in steps of 2 and stops on the eighth, at the breakpoint.
    EXPECT_EQ(ask("c"), "T05");
    EXPECT_EQ(pc(), 0x08000110u);
    EXPECT_EQ(ask("s"), "T05");
    EXPECT_EQ(pc(), 0x08000112u);
    // From an address; the breakpoint behind it is not met again.
    EXPECT_EQ(ask("Z0,8000108,2"), "OK");
    // The address replaces pc before the core runs, so the walk from 0x08000100 meets 0x08000108
    // before the older breakpoint at 0x08000110.
    EXPECT_EQ(ask("c8000100"), "T05");
    EXPECT_EQ(pc(), 0x08000108u);
    // vCont with one thread: its first action.
    EXPECT_EQ(ask("vCont?"), "vCont;c;C;s;S");
    // The step for thread 1 wins over the c behind it: pc goes from 0x08000108 to 0x0800010a and
    // not on to 0x08000110.
    EXPECT_EQ(ask("vCont;s:1;c"), "T05");
    EXPECT_EQ(pc(), 0x0800010au);
    EXPECT_EQ(ask("vCont;C0b:1"), "T05"); // the signal is dropped
    EXPECT_EQ(pc(), 0x08000110u);
    EXPECT_EQ(ask("S0b;8000100"), "T05");
    EXPECT_EQ(pc(), 0x08000102u);
    // Range stepping is not in the list that vCont? returned, so it is refused and pc stays.
    EXPECT_EQ(ask("vCont;r8000100,8000120"), "E01");
}

TEST_F(SessionTest, ReportsTheWatchpointAndItsAddress) {
    struct Case {
        WatchKind kind;
        std::string_view reply;
    };
    const Case cases[] = {
        {WatchKind::Write, "T05watch:20000010;"},
        {WatchKind::Read, "T05rwatch:20000010;"},
        {WatchKind::Access, "T05awatch:20000010;"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ask("c"), "<none>"); // runs: no breakpoint ahead
        EXPECT_TRUE(session.running());
        // Plays the core hitting a watchpoint while it runs. The reason waits in the target until
        // the next poll fetches it.
        target.finish({Signal::Trap, WatchHit{c.kind, 0x20000010}});
        session.poll();
        const std::string out = session.take_output();
        // This stop reply answers the earlier c, whose packet was acked then, so no + comes before
        // it.
        EXPECT_EQ(out, framed(c.reply));
        // poll_stop hands out a reason once, so the session has to remember the last one to answer
        // this.
        EXPECT_EQ(ask("?"), c.reply); // and again on request
    }
}

TEST_F(SessionTest, CtrlCHaltsTheRunningCore) {
    EXPECT_EQ(ask("c"), "<none>");
    EXPECT_EQ(raw(framed("g")), "+" + framed("E01")); // all-stop: only Ctrl-C while it runs
    session.poll();
    EXPECT_EQ(session.take_output(), "");
    // Ctrl-C is a bare byte and not a packet, so the stop reply comes without an ack. 02 is the
    // interrupt signal, where a breakpoint gives 05.
    EXPECT_EQ(raw("\x03"), framed("T02"));
    EXPECT_FALSE(session.running());
    EXPECT_EQ(raw("\x03"), ""); // halted already: nothing happens
}

TEST_F(SessionTest, DetachLetsTheBoardRunOnAndKillEndsIt) {
    EXPECT_EQ(ask("Z0,8000110,2"), "OK");
    EXPECT_EQ(ask("D"), "OK");
    EXPECT_TRUE(session.finished());
    EXPECT_TRUE(target.detached);
    EXPECT_TRUE(target.breakpoints.empty());
    // A finished session doesn't even ack.
    EXPECT_EQ(raw(framed("g")), ""); // nothing more on this connection

    FakeTarget other;
    GdbSession killed(other, monitor);
    killed.receive(framed("k"));
    EXPECT_EQ(killed.take_output(), "+"); // no reply to k
    EXPECT_TRUE(other.killed);
    EXPECT_TRUE(killed.finished());

    FakeTarget dropped;
    GdbSession lost(dropped, monitor);
    // A connection that drops without D or k is treated as a detach, so the board isn't left
    // halted with no debugger.
    lost.connection_lost();
    EXPECT_TRUE(dropped.detached);
}

TEST_F(SessionTest, AnswersThreadAndAttachQueriesForTheOneThread) {
    // The one thread has number 1. qfThreadInfo starts the list and qsThreadInfo ends it with l.
    // The 1 for qAttached makes GDB detach from the target when it quits, where it would otherwise
    // kill it.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"qAttached", "1"}, {"qC", "QC1"},          {"Hg0", "OK"},         {"Hc-1", "OK"},
        {"T1", "OK"},       {"qfThreadInfo", "m1"}, {"qsThreadInfo", "l"},
    };
    for (const auto &[packet, reply] : cases) {
        EXPECT_EQ(ask(packet), reply) << packet;
    }
}

TEST_F(SessionTest, RunsMonitorCommandsFromTheProgramsTable) {
    std::string seen;
    // Added after the session was built, yet found by it: the session looks at this table and not
    // at an earlier copy.
    monitor.add("chips", "list the chips", [&seen](std::string_view args) {
        // Copied into a string, so the text can be checked after the call whatever the view
        // pointed at.
        seen = args;
        return std::string("8 chips\n");
    });
    monitor.add("quiet", "says nothing", [](std::string_view) { return std::string(); });
    EXPECT_EQ(ask("qRcmd," + to_hex("chips  0-3 ")), to_hex("8 chips\n"));
    // The blanks between name and arguments and the one at the end are gone before the handler
    // sees them.
    EXPECT_EQ(seen, "0-3");
    // A command without output is answered with OK, because an empty packet would mean that qRcmd
    // is unsupported.
    EXPECT_EQ(ask("qRcmd," + to_hex("quiet")), "OK");
    const auto help = from_hex(ask("qRcmd," + to_hex("help")));
    ASSERT_TRUE(help);
    const std::string text(help->begin(), help->end());
    EXPECT_NE(text.find("help"), std::string::npos);
    EXPECT_NE(text.find("  chips  list the chips\n"), std::string::npos);
    const auto unknown = from_hex(ask("qRcmd," + to_hex("frobnicate")));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(std::string(unknown->begin(), unknown->end()),
              "unknown monitor command 'frobnicate' (try 'monitor help')\n");
    EXPECT_EQ(ask("qRcmd,6"), "E01"); // odd hex
}

TEST_F(SessionTest, AnswersMalformedAndUnknownPacketsWithoutHarm) {
    // Covers missing fields, digits that aren't hex, data that doesn't match its length
    // (M20000000,2:00 brings one byte), a dangling escape and a number of nine digits.
    const std::string_view malformed[] = {
        "m",
        "m1",
        "mzz,4",
        "m1,4:00",
        "M0,4:zz",
        "M20000000,2:00",
        "M1,2",
        "p",
        "pzz",
        "P0",
        "Pzz=00000000",
        "P0=zz",
        "G00",
        "X0,2:}",
        "Z0",
        "Z0,",
        "Z0,1",
        "Z0,zz,2",
        "c zz",
        "s123456789",
        "qRcmd,zz",
        "qXfer:features:read:target.xml",
        "qXfer:features:read:target.xml:0",
        "vCont;",
        "vCont;x",
    };
    for (const std::string_view packet : malformed) {
        EXPECT_EQ(ask(packet), "E01") << packet;
    }
    // Requests the session doesn't know get the empty reply and not E01, so GDB can tell a missing
    // feature from a failed one.
    const std::string_view unknown[] = {"", "!", "bogus", "qFoo", "QBar:1", "vMustReplyEmpty", "vFile:open:", "r"};
    for (const std::string_view packet : unknown) {
        EXPECT_EQ(ask(packet), "") << packet;
    }
    // The list holds c and s with bad addresses, so this also shows that an address is checked
    // before the core is resumed.
    EXPECT_EQ(pc(), FakeTarget::kResetPc); // none of it moved the core
    EXPECT_EQ(ask("?"), "T05");
}

} // namespace
} // namespace tolvenor::gdb
