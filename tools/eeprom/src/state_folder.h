// The tool's own folder for what it keeps for the user (the bytes a write
// replaced, a test's saved chip): $XDG_STATE_HOME/tolvenor/eeprom-tool, else
// ~/.local/state/tolvenor/eeprom-tool.
#pragma once

#include <string>

#include "tolvenor/support/result.h"

namespace tolvenor::eeprom {

// A new file's path in the folder, named `stem`-YYYYmmdd-HHMMSS`ext` (and a
// count if that exists); the folder is made.
support::Result<std::string> new_state_file(const std::string &stem, const std::string &ext);

} // namespace tolvenor::eeprom
