#include "run_report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace tolvenor::cli {

namespace {

using Json = nlohmann::ordered_json; // keys in the order written here

// Seconds to the microsecond, rounded as printf rounds them; the library then
// prints the shortest text that reads back as that value (1.552008, 2.5, 0.0).
double to_microsecond(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return std::strtod(text, nullptr);
}

Json chip(std::size_t socket, const ChipFigures &c) {
    return {{"socket", socket},
            {"present", c.present},
            {"page_writes", c.page_writes},
            {"byte_writes", c.byte_writes},
            {"reads", c.reads},
            {"probes", c.probes},
            {"nacks", c.nacks}};
}

Json fault(const FaultFigures &x) {
    Json j = {{"fault", x.fault}, {"struck", x.at_ns.has_value()}};
    if (x.at_ns) {
        j["at_ns"] = *x.at_ns;
        j["what"] = x.what;
    } else {
        j["why"] = x.what;
    }
    return j;
}

} // namespace

std::string to_json(const RunFigures &f) {
    Json j;
    j["virtual_seconds"] = to_microsecond(f.virtual_seconds);
    j["wall_seconds"] = to_microsecond(f.wall_seconds);
    j["instructions"] = f.instructions;
    j["serial_bytes_in"] = f.serial_bytes_in;
    j["serial_bytes_out"] = f.serial_bytes_out;
    j["led_toggles"] = f.led_toggles;
    j["strict_reports"] = f.strict_reports;
    j["outside_conditions"] = f.outside_conditions;
    Json minimums = Json::object();
    for (const auto &[name, value] : f.i2c_minimums) {
        minimums[name] = value ? Json(*value) : Json(nullptr);
    }
    j["i2c_minimums_ns"] = std::move(minimums);
    Json chips = Json::array();
    for (std::size_t s = 0; s < f.chips.size(); ++s) {
        chips.push_back(chip(s, f.chips[s]));
    }
    j["chips"] = std::move(chips);
    Json faults = Json::array();
    for (const FaultFigures &x : f.faults) {
        faults.push_back(fault(x));
    }
    j["faults"] = std::move(faults);
    // Texts come from the models and the command line: a byte that is not
    // UTF-8 becomes U+FFFD rather than costing the whole report.
    return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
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
    if (ec || !fs::exists(st)) {
        return {path, false};
    }
    const fs::path target = fs::canonical(path, ec);
    return {ec ? fs::path(path) : target, !fs::is_regular_file(st)};
}

// The whole text into `path`, closed; false (errno set) on any failure.
bool write_file(const fs::path &path, std::string_view text, int flags) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, 0644);
    if (fd < 0) {
        return false;
    }
    while (!text.empty()) {
        const ssize_t w = ::write(fd, text.data(), text.size());
        if (w < 0 && errno == EINTR) {
            continue;
        }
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

Status write_report(const std::string &path, const RunFigures &figures) {
    const Destination to = destination(path);
    const std::string json = to_json(figures);
    if (to.in_place) {
        if (!write_file(to.path, json, 0)) {
            return Error{"cannot write report " + path + ": " + sys_error()};
        }
        return {};
    }
    const fs::path tmp = to.path.string() + ".tmp";
    if (!write_file(tmp, json, O_CREAT | O_TRUNC)) {
        const std::string why = sys_error();
        ::unlink(tmp.c_str());
        return Error{"cannot write report " + path + ": " + why};
    }
    if (std::rename(tmp.c_str(), to.path.c_str()) != 0) {
        const std::string why = sys_error();
        ::unlink(tmp.c_str());
        return Error{"cannot write report " + path + ": " + why};
    }
    return {};
}

Status check_report_path(const std::string &path) {
    const Destination to = destination(path);
    if (to.in_place) {
        if (::access(to.path.c_str(), W_OK) != 0) {
            return Error{"cannot write report " + path + ": " + sys_error()};
        }
        return {};
    }
    const fs::path tmp = to.path.string() + ".tmp";
    if (!write_file(tmp, {}, O_CREAT | O_TRUNC)) {
        return Error{"cannot write report " + path + ": " + sys_error()};
    }
    ::unlink(tmp.c_str());
    return {};
}

} // namespace tolvenor::cli
