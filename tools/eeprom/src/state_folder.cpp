/*
 * Picks a dated file name in the tool's state folder, making the folder first and returning an
 * Error when there is no base folder or it cannot be made.
 */
#include "state_folder.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace tolvenor::eeprom {

support::Result<std::string> new_state_file(const std::string &stem, const std::string &ext) {
    namespace fs = std::filesystem;
    fs::path folder;
    // A relative XDG_STATE_HOME is passed over, as an empty one is, and HOME is tried next.
    if (const char *x = std::getenv("XDG_STATE_HOME"); x != nullptr && x[0] == '/') {
        folder = fs::path(x);
    } else if (const char *home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        folder = fs::path(home) / ".local" / "state";
    } else {
        return support::Error{"no state folder: neither XDG_STATE_HOME nor HOME is set"};
    }
    folder /= "tolvenor/eeprom-tool";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return support::Error{"cannot make " + folder.string() + ": " + ec.message()};
    }
    const std::time_t t = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&t));
    fs::path p = folder / (stem + "-" + stamp + ext);
    // Counting starts at 2: if x-20250101-120000.hex exists, the next candidate is
    // x-20250101-120000-2.hex, then -3.
    for (int n = 2; fs::exists(p); ++n) {
        p = folder / (stem + "-" + stamp + "-" + std::to_string(n) + ext);
    }
    return p.string();
}

} // namespace tolvenor::eeprom
