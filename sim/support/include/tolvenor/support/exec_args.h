// The argument vector exec*() takes, over strings the caller keeps alive
// until the call: their own bytes, ended by a null pointer.
#pragma once

#include <string>
#include <vector>

namespace tolvenor::support {

inline std::vector<char *> exec_args(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (const auto &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

} // namespace tolvenor::support
