#include "run_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace tolvenor::cli {

namespace {

std::string quoted(const std::string &s) {
    std::string out = "\"";
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", u);
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

void string_list(std::ostringstream &o, const char *name, const std::vector<std::string> &items) {
    o << "  \"" << name << "\": [";
    for (std::size_t i = 0; i < items.size(); ++i) o << (i ? ",\n    " : "\n    ") << quoted(items[i]);
    o << (items.empty() ? "],\n" : "\n  ],\n");
}

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

} // namespace

std::string to_json(const RunFigures &f) {
    std::ostringstream o;
    o << "{\n"
      << "  \"virtual_seconds\": " << number(f.virtual_seconds) << ",\n"
      << "  \"wall_seconds\": " << number(f.wall_seconds) << ",\n"
      << "  \"instructions\": " << f.instructions << ",\n"
      << "  \"serial_bytes_in\": " << f.serial_bytes_in << ",\n"
      << "  \"serial_bytes_out\": " << f.serial_bytes_out << ",\n"
      << "  \"led_toggles\": " << f.led_toggles << ",\n";
    string_list(o, "strict_reports", f.strict_reports);
    string_list(o, "outside_conditions", f.outside_conditions);
    o << "  \"i2c_minimums_ns\": {";
    for (std::size_t i = 0; i < f.i2c_minimums.size(); ++i) {
        const auto &[name, value] = f.i2c_minimums[i];
        o << (i ? ", " : "") << quoted(name) << ": " << (value ? std::to_string(*value) : "null");
    }
    o << "},\n";
    o << "  \"chips\": [\n";
    for (std::size_t s = 0; s < f.chips.size(); ++s) {
        const ChipFigures &c = f.chips[s];
        o << "    {\"socket\": " << s << ", \"present\": " << (c.present ? "true" : "false")
          << ", \"page_writes\": " << c.page_writes << ", \"byte_writes\": " << c.byte_writes
          << ", \"reads\": " << c.reads << ", \"probes\": " << c.probes << ", \"nacks\": " << c.nacks << '}'
          << (s + 1 < f.chips.size() ? ",\n" : "\n");
    }
    o << "  ],\n";
    o << "  \"faults\": [";
    for (std::size_t i = 0; i < f.faults.size(); ++i) {
        const FaultFigures &x = f.faults[i];
        o << (i ? ",\n    " : "\n    ") << "{\"fault\": " << quoted(x.fault) << ", \"struck\": ";
        if (x.at_ns)
            o << "true, \"at_ns\": " << *x.at_ns << ", \"what\": " << quoted(x.what) << '}';
        else
            o << "false, \"why\": " << quoted(x.what) << '}';
    }
    o << (f.faults.empty() ? "]\n}\n" : "\n  ]\n}\n");
    return o.str();
}

namespace {

namespace fs = std::filesystem;

std::string sys_error() { return std::strerror(errno); }

// Where the report goes: the file a link names, and whether it is written in
// place (a device such as /dev/stdout, a pipe) rather than replaced.
struct Destination {
    fs::path path;
    bool in_place = false;
};

Destination destination(const std::string &path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) return {path, false};
    const fs::path target = fs::canonical(path, ec);
    return {ec ? fs::path(path) : target, !fs::is_regular_file(st)};
}

// The whole text into `path`, closed; false (errno set) on any failure.
bool write_file(const fs::path &path, std::string_view text, int flags) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, 0644);
    if (fd < 0) return false;
    while (!text.empty()) {
        const ssize_t w = ::write(fd, text.data(), text.size());
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            const int e = w == 0 ? EIO : errno;
            ::close(fd);
            errno = e;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(w));
    }
    return ::close(fd) == 0;
}

} // namespace

std::optional<std::string> write_report(const std::string &path, const RunFigures &figures) {
    const Destination to = destination(path);
    const std::string json = to_json(figures);
    if (to.in_place) {
        if (!write_file(to.path, json, 0)) return "cannot write report " + path + ": " + sys_error();
        return std::nullopt;
    }
    const fs::path tmp = to.path.string() + ".tmp";
    if (!write_file(tmp, json, O_CREAT | O_TRUNC)) {
        const std::string why = sys_error();
        ::unlink(tmp.c_str());
        return "cannot write report " + path + ": " + why;
    }
    if (std::rename(tmp.c_str(), to.path.c_str()) != 0) {
        const std::string why = sys_error();
        ::unlink(tmp.c_str());
        return "cannot write report " + path + ": " + why;
    }
    return std::nullopt;
}

std::optional<std::string> check_report_path(const std::string &path) {
    const Destination to = destination(path);
    if (to.in_place) {
        if (::access(to.path.c_str(), W_OK) != 0) return "cannot write report " + path + ": " + sys_error();
        return std::nullopt;
    }
    const fs::path tmp = to.path.string() + ".tmp";
    if (!write_file(tmp, {}, O_CREAT | O_TRUNC)) return "cannot write report " + path + ": " + sys_error();
    ::unlink(tmp.c_str());
    return std::nullopt;
}

} // namespace tolvenor::cli
