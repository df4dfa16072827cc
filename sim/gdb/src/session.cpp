/*
 * Turns the debugger's bytes into calls on the DebugTarget and framed replies. receive() has the
 * PacketReader split the bytes, handle() acknowledges a packet and passes it to answer(), and
 * send() frames the reply into output_, where the owner fetches it with take_output(). A resume
 * gives no reply at once: it sets running_, and packets are then refused until poll() sees the
 * stop and reports it. finished_ ends the session for good, whether the debugger left, killed the
 * target or lost the connection.
 */
#include "tolvenor/gdb/session.h"

#include <array>
#include <vector>

#include "tolvenor/gdb/hex.h"
#include "tolvenor/gdb/target_description.h"

namespace tolvenor::gdb {
namespace {

// Error replies: the number is ours, GDB only shows it.
constexpr std::string_view kMalformed = "E01"; // the packet does not parse
constexpr std::string_view kRefused = "E02";   // the target cannot do it (no such register, unmapped memory...)
constexpr std::string_view kOk = "OK";
constexpr std::string_view kUnsupported = ""; // GDB's "not supported here"

// The largest memory block a reply carries (two hex digits a byte).
constexpr std::size_t kMaxMemoryBlock = (kPacketSize - 8) / 2;

// "a,b" or "a,b:rest" as two hex numbers, plus what follows the colon.
struct AddressLength {
    std::uint32_t address;
    std::uint32_t length;
    std::string_view data;
};

// with_data says whether a colon must be there, and a text that differs either way is malformed.
// "20000000,4" without data gives address 0x20000000 and length 4. The data is a view into args,
// so it lives no longer than the packet.
std::optional<AddressLength> parse_address_length(std::string_view args, bool with_data) {
    const auto comma = args.find(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    // The first colon after the comma ends the length; data behind it may hold further colons and
    // commas, as binary data can.
    const auto colon = args.find(':', comma);
    if (with_data != (colon != std::string_view::npos)) {
        return std::nullopt;
    }
    const auto address = parse_hex_u32(args.substr(0, comma));
    const auto length =
        parse_hex_u32(args.substr(comma + 1, colon == std::string_view::npos ? colon : colon - comma - 1));
    if (!address || !length) {
        return std::nullopt;
    }
    return AddressLength{*address, *length, with_data ? args.substr(colon + 1) : std::string_view{}};
}

// substr() stops at the end of s, so an s shorter than the prefix just compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string_view watch_name(WatchKind kind) {
    switch (kind) {
    case WatchKind::Write: return "watch";
    case WatchKind::Read: return "rwatch";
    case WatchKind::Access: return "awatch";
    }
    return "watch";
}

} // namespace

void GdbSession::receive(std::string_view bytes) {
    std::vector<Incoming> incoming;
    reader_.feed(bytes, incoming);
    for (const Incoming &in : incoming) {
        // A `D` or `k` earlier in the same batch has ended the session; what follows it must not
        // reach a target that was detached or killed.
        if (finished_) {
            return;
        }
        handle(in);
    }
}

void GdbSession::handle(const Incoming &in) {
    switch (in.kind) {
    case Incoming::Kind::Ack: return;
    case Incoming::Kind::Nak:
        // last_packet_ is kept framed and goes out again unchanged; it is empty until the first
        // reply has been sent.
        if (!no_ack_ && !last_packet_.empty()) {
            output_ += last_packet_;
        }
        return;
    case Incoming::Kind::Interrupt:
        // This asks for the halt without answering: the stop reply comes from poll() once the core
        // has stopped. With the core already halted there would be no stop to report, so the byte
        // is ignored.
        if (running_) {
            target_.request_halt();
        }
        return;
    case Incoming::Kind::BadChecksum:
        // `-` asks GDB to send the packet again. Without acknowledgements it would mean nothing to
        // GDB, so the packet is dropped silently.
        if (!no_ack_) {
            output_ += '-';
        }
        return;
    case Incoming::Kind::Packet: break;
    }
    if (!no_ack_) {
        output_ += '+';
    }
    if (running_) { // all-stop: nothing but Ctrl-C while the core runs
        send(kMalformed);
        return;
    }
    // The `+` for this packet is already queued above: the request that ends acknowledgements is
    // itself still acknowledged.
    const bool start_no_ack = in.payload == "QStartNoAckMode";
    // No value means nothing is sent, while an empty string still goes out as the packet `$#00`.
    if (const auto reply = answer(in.payload)) {
        send(*reply);
    }
    if (start_no_ack) {
        no_ack_ = true; // from the packet after this OK on
    }
}

void GdbSession::poll() {
    if (!running_) {
        return;
    }
    // The target hands a stop over once, so it is stored in last_stop_, from which `?` can repeat
    // it. Clearing running_ makes packets acceptable again and keeps later polls from asking the
    // target.
    if (const auto stop = target_.poll_stop()) {
        running_ = false;
        last_stop_ = *stop;
        send(stop_reply());
    }
}

void GdbSession::connection_lost() {
    // After `D` or `k` the target has already been told, and a connection that breaks while the
    // last reply is being sent must not detach it a second time.
    if (finished_) {
        return;
    }
    finished_ = true;
    running_ = false;
    target_.detach();
}

void GdbSession::send(std::string_view payload) {
    // Just the latest packet is kept for a resend, so a `-` cannot bring back an older one.
    last_packet_ = frame_packet(payload);
    output_ += last_packet_;
}

std::optional<std::string> GdbSession::answer(std::string_view packet) {
    // Has to come first: substr(1) throws on an empty packet, and packet[0] would have nothing to
    // read.
    if (packet.empty()) {
        return std::string(kUnsupported);
    }
    const std::string_view args = packet.substr(1);
    switch (packet[0]) {
    // Before the first stop this reports the default StopReason, a plain trap: "T05".
    case '?': return stop_reply();
    case 'g': return read_all_registers();
    case 'G': return write_all_registers(args);
    case 'p': return read_register(args);
    case 'P': return write_register(args);
    case 'm': return read_memory(args);
    case 'M': return write_memory(args, false);
    case 'X': return write_memory(args, true);
    case 'Z':
    case 'z': return breakpoint(packet);
    case 'c': return resume(ResumeMode::Continue, args);
    case 's': return resume(ResumeMode::Step, args);
    case 'C':
    case 'S': { // the signal to deliver means nothing on this core: drop it
        // In "C05;8000100" the part after the semicolon is the address to resume at; without a
        // semicolon the core goes on from its current pc.
        const auto semi = args.find(';');
        const auto address = semi == std::string_view::npos ? std::string_view{} : args.substr(semi + 1);
        return resume(packet[0] == 'C' ? ResumeMode::Continue : ResumeMode::Step, address);
    }
    case 'H': return std::string(kOk); // one thread: any selection is it
    case 'T': return std::string(kOk); // and it is alive
    case 'D':
        target_.detach();
        // The OK is still queued after this; the owner sends the output first and closes the
        // connection afterwards.
        finished_ = true;
        return std::string(kOk);
    case 'k':
        target_.kill();
        finished_ = true;
        return std::nullopt;
    case 'q':
    case 'Q': return query(packet);
    case 'v': return v_packet(packet);
    default: return std::string(kUnsupported);
    }
}

std::optional<std::string> GdbSession::query(std::string_view packet) {
    if (starts_with(packet, "qSupported")) {
        // The size is read as hex: 4096 is announced as "1000".
        return "PacketSize=" + to_hex_number(kPacketSize) + ";qXfer:features:read+;QStartNoAckMode+";
    }
    // Gives just the OK; handle() makes the switch itself.
    if (packet == "QStartNoAckMode") {
        return std::string(kOk);
    }
    if (starts_with(packet, "qXfer:features:read:")) {
        // 20 is the length of the prefix, which leaves "annex:offset,length".
        return read_features(packet.substr(20));
    }
    if (packet == "qAttached" || starts_with(packet, "qAttached:")) {
        // Tells GDB that the target existed before it connected, so quitting GDB detaches instead
        // of killing.
        return "1";
    }
    if (packet == "qC") {
        return "QC1";
    }
    if (packet == "qfThreadInfo") {
        // The list holds the one thread, number 1 as in the qC answer; the "l" to the follow-up
        // query ends it.
        return "m1";
    }
    if (packet == "qsThreadInfo") {
        return "l";
    }
    if (starts_with(packet, "qRcmd,")) {
        // The command line arrives as hex text: "68656c70" is "help". No digits at all decode to
        // an empty line, which is valid and gets the help list.
        const auto command = from_hex(packet.substr(6));
        if (!command) {
            return std::string(kMalformed);
        }
        const std::string text =
            monitor_.run(std::string_view(reinterpret_cast<const char *>(command->data()), command->size()));
        // A command that prints nothing is answered with OK, because an empty reply would tell GDB
        // that monitor commands are not supported.
        return text.empty() ? std::string(kOk) : to_hex(text);
    }
    return std::string(kUnsupported);
}

std::optional<std::string> GdbSession::v_packet(std::string_view packet) {
    if (packet == "vCont?") {
        return "vCont;c;C;s;S";
    }
    if (starts_with(packet, "vCont;")) {
        // One thread, so the first action is the one that applies to it.
        std::string_view action = packet.substr(6);
        // Cuts at the next action, then at the thread id: "s:1;c" becomes "s:1" and then "s", a
        // step.
        action = action.substr(0, action.find(';'));
        action = action.substr(0, action.find(':'));
        // Three characters are `C` and the two digits of a signal, which is dropped here as it is
        // for the plain `C` packet.
        if (action == "c" || (action.size() == 3 && action[0] == 'C')) {
            return resume(ResumeMode::Continue, {});
        }
        if (action == "s" || (action.size() == 3 && action[0] == 'S')) {
            return resume(ResumeMode::Step, {});
        }
        return std::string(kMalformed);
    }
    // Unlike `k`, this form expects an answer, so the OK goes out before the connection is closed.
    if (starts_with(packet, "vKill")) {
        target_.kill();
        finished_ = true;
        return std::string(kOk);
    }
    return std::string(kUnsupported);
}

// Order and widths come from register_table(), and GDB finds a register by its position in the
// reply. An unavailable one therefore still takes its full width, eight `x` for 32 bits, or those
// after it would shift.
std::string GdbSession::read_all_registers() {
    std::string out;
    std::array<std::uint8_t, 8> value{};
    const auto table = register_table();
    for (unsigned n = 0; n < table.size(); ++n) {
        const auto bytes = std::span(value).first(register_bytes(table[n]));
        if (target_.read_register(n, bytes)) {
            append_hex(out, bytes);
        } else {
            out.append(bytes.size() * 2, 'x'); // unavailable
        }
    }
    return out;
}

std::string GdbSession::write_all_registers(std::string_view hex) {
    const auto bytes = from_hex(hex);
    std::size_t total = 0;
    for (const RegisterInfo &r : register_table()) {
        total += register_bytes(r);
    }
    // The whole length is checked before the first write, so a malformed packet changes no
    // register.
    if (!bytes || bytes->size() != total) {
        return std::string(kMalformed);
    }
    std::span<const std::uint8_t> rest(*bytes);
    bool ok = true;
    const auto table = register_table();
    for (unsigned n = 0; n < table.size(); ++n) {
        const std::size_t size = register_bytes(table[n]);
        // The write stands before `&& ok` so that one refused register does not keep the later
        // ones from being written. The reply is then a refusal although the others were passed on.
        ok = target_.write_register(n, rest.first(size)) && ok;
        rest = rest.subspan(size);
    }
    return std::string(ok ? kOk : kRefused);
}

std::string GdbSession::read_register(std::string_view args) {
    const auto n = parse_hex_u32(args);
    if (!n) {
        return std::string(kMalformed);
    }
    // Guards the table lookup below against a number from the packet that is out of range.
    if (*n >= register_table().size()) {
        return std::string(kRefused);
    }
    std::array<std::uint8_t, 8> value{};
    const auto bytes = std::span(value).first(register_bytes(register_table()[*n]));
    // The number is valid but the target has no value for it, so the reply has the register's
    // width in `x` and is no error.
    if (!target_.read_register(*n, bytes)) {
        return std::string(bytes.size() * 2, 'x');
    }
    return to_hex(bytes);
}

// Takes "number=value" with the value's bytes in little-endian order: "0=00010020" sets r0 to
// 0x20000100.
std::string GdbSession::write_register(std::string_view args) {
    const auto equals = args.find('=');
    if (equals == std::string_view::npos) {
        return std::string(kMalformed);
    }
    const auto n = parse_hex_u32(args.substr(0, equals));
    const auto value = from_hex(args.substr(equals + 1));
    if (!n || !value) {
        return std::string(kMalformed);
    }
    // The size has to match exactly, so the target receives a span as long as the register.
    if (*n >= register_table().size() || value->size() != register_bytes(register_table()[*n])) {
        return std::string(kRefused);
    }
    return std::string(target_.write_register(*n, *value) ? kOk : kRefused);
}

std::string GdbSession::read_memory(std::string_view args) {
    const auto request = parse_address_length(args, false);
    if (!request) {
        return std::string(kMalformed);
    }
    // A longer request is cut, not refused: 0x1000 bytes become (4096 - 8) / 2 = 2044, which is
    // 4088 digits and with the four framing characters fits into kPacketSize. The cut also bounds
    // the allocation.
    std::vector<std::uint8_t> bytes(std::min<std::size_t>(request->length, kMaxMemoryBlock));
    if (bytes.empty()) {
        return {};
    }
    const std::size_t done = target_.read_memory(request->address, bytes);
    // Zero means that not even the first byte could be read. A read that stops later gives the
    // bytes up to there, and GDB sees from the length that it was short.
    if (done == 0) {
        return std::string(kRefused);
    }
    return to_hex(std::span(bytes).first(std::min(done, bytes.size())));
}

std::string GdbSession::write_memory(std::string_view args, bool binary) {
    const auto request = parse_address_length(args, true);
    if (!request) {
        return std::string(kMalformed);
    }
    const auto bytes = binary ? unescape_binary(request->data) : from_hex(request->data);
    // The length counts decoded bytes: an escaped byte takes two characters in binary data but
    // counts as one.
    if (!bytes || bytes->size() != request->length) {
        return std::string(kMalformed);
    }
    if (bytes->empty()) {
        return std::string(kOk); // GDB's probe for X support
    }
    // A write that stops part way is reported as refused, although the target may have stored the
    // bytes before that point.
    return std::string(target_.write_memory(request->address, *bytes) == bytes->size() ? kOk : kRefused);
}

std::string GdbSession::breakpoint(std::string_view packet) {
    // Z<type>,<address>,<kind>: 0 software and 1 hardware breakpoint,
    // 2 write, 3 read, 4 access watchpoint; `kind` is the length for a watchpoint.
    const bool insert = packet[0] == 'Z';
    if (packet.size() < 3 || packet[2] != ',') {
        return std::string(kMalformed);
    }
    // Whatever follows a semicolon is left out: "Z0,8000100,2;..." leaves "8000100,2". Without
    // one, npos - 3 is still far beyond the packet and substr() takes the rest.
    const auto request = parse_address_length(packet.substr(3, packet.find(';') - 3), false);
    if (!request) {
        return std::string(kMalformed);
    }
    const std::uint32_t address = request->address;
    const std::uint32_t length = request->length;
    bool ok = false;
    switch (packet[1]) {
    case '0':
    case '1': {
        // The third field must parse but is not used for a breakpoint, which is an address alone.
        const BreakKind kind = packet[1] == '0' ? BreakKind::Software : BreakKind::Hardware;
        ok = insert ? target_.add_breakpoint(kind, address) : target_.remove_breakpoint(kind, address);
        break;
    }
    case '2':
    case '3':
    case '4': {
        // An empty range overlaps no access, so such a watchpoint could never stop the core.
        if (length == 0) {
            return std::string(kMalformed);
        }
        const WatchKind kind = packet[1] == '2'   ? WatchKind::Write
                               : packet[1] == '3' ? WatchKind::Read
                                                  : WatchKind::Access;
        ok = insert ? target_.add_watchpoint(kind, address, length) : target_.remove_watchpoint(kind, address, length);
        break;
    }
    default: return std::string(kUnsupported);
    }
    return std::string(ok ? kOk : kRefused);
}

// Gives a reply only if the core was not started; otherwise the answer to this packet is the later
// stop reply from poll().
std::optional<std::string> GdbSession::resume(ResumeMode mode, std::string_view address) {
    if (!address.empty()) {
        const auto pc = parse_hex_u32(address);
        if (!pc) {
            return std::string(kMalformed);
        }
        std::array<std::uint8_t, 4> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Registers are passed as little-endian bytes: 0x08000100 becomes 00 01 00 08.
            bytes[i] = static_cast<std::uint8_t>(*pc >> (8 * i));
        }
        // Returns before running_ is set, so the session stays halted and goes on answering
        // packets.
        if (!target_.write_register(regnum::kPc, bytes)) {
            return std::string(kRefused);
        }
    }
    running_ = true;
    target_.resume(mode);
    return std::nullopt;
}

std::string GdbSession::read_features(std::string_view args) {
    // annex:offset,length
    const auto colon = args.find(':');
    if (colon == std::string_view::npos) {
        return std::string(kMalformed);
    }
    if (args.substr(0, colon) != "target.xml") {
        return std::string(kRefused);
    }
    const auto request = parse_address_length(args.substr(colon + 1), false);
    if (!request) {
        return std::string(kMalformed);
    }
    const std::string_view xml = target_xml();
    // An offset at the end is how a reader finds that nothing is left; one beyond it would make
    // substr() throw.
    if (request->address >= xml.size()) {
        return "l";
    }
    const std::string_view part = xml.substr(request->address, request->length);
    // "m" tells GDB to ask again from the next offset, "l" that this was the last part. If the
    // document had 3000 bytes, offset 0 with length 2048 would give "m", and offset 2048 the
    // remaining 952 with "l".
    const bool last = request->address + part.size() >= xml.size();
    return (last ? "l" : "m") +
           escape_binary(std::span(reinterpret_cast<const std::uint8_t *>(part.data()), part.size()));
}

// Built from last_stop_ alone, so it can be repeated without asking the target. A write watchpoint
// hit at 0x20000010 gives "T05watch:20000010;", other stops just "T" and the two-digit signal.
std::string GdbSession::stop_reply() const {
    std::string reply = "T";
    const auto signal = static_cast<std::uint8_t>(last_stop_.signal);
    append_hex(reply, std::span(&signal, 1));
    if (last_stop_.watch) {
        reply += std::string(watch_name(last_stop_.watch->kind)) + ":" + to_hex_number(last_stop_.watch->address) + ";";
    }
    return reply;
}

} // namespace tolvenor::gdb
