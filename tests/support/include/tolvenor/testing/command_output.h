// What a shell command prints on standard output (sigrok-cli's decoding in
// the trace tests); empty when it cannot be started.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace tolvenor::testing {

inline std::string command_output(const std::string &command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::array<char, 4096> buf{};
    while (pipe && std::fgets(buf.data(), buf.size(), pipe.get()) != nullptr) {
        out += buf.data();
    }
    return out;
}

} // namespace tolvenor::testing
