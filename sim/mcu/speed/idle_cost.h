// What a bench left at its menu costs the host: tolvenor-sim with its console
// on a pseudo-terminal nobody types into, as `make run` (speed 1) or
// tolvenor-eeprom --sim (speed 0) leaves it when a person walks away, and its
// CPU time over whole seconds once the menu is up.
#pragma once

#include <chrono>
#include <string>
#include <variant>
#include <vector>

namespace tolvenor::bench {

struct IdleCost {
    std::vector<double> cpu_per_second; // one per window: seconds of CPU per second of wall time
};

// Runs `sim` on `image` at `speed` and measures `windows` windows of `window`
// each; a one-line reason when the program cannot be started or ends by itself.
std::variant<IdleCost, std::string> measure_idle(const std::string &sim, const std::string &image,
                                                 const std::string &speed, int windows,
                                                 std::chrono::milliseconds window);

// tolvenor-sim beside this program (the build folder, or the folder it was installed to).
std::string sim_beside_this_program();

} // namespace tolvenor::bench
