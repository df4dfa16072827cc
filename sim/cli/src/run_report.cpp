#include "run_report.h"

#include <cstdio>
#include <fstream>
#include <sstream>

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
    o << "  ]\n}\n";
    return o.str();
}

std::optional<std::string> write_report(const std::string &path, const RunFigures &figures) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << to_json(figures);
        if (!out.flush()) return "cannot write report " + tmp;
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) return "cannot write report " + path;
    return std::nullopt;
}

} // namespace tolvenor::cli
