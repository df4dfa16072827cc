// --reset: the board restarted through its ST-LINK by openocd (as `make
// flash` leaves it), so the console is taken from its banner, whatever a
// person left it doing: no key is typed into a half-finished command.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "link.h"
#include "tolvenor/support/result.h"

namespace tolvenor::eeprom {

// The program and arguments that restart a Nucleo-F446RE and leave it running.
std::vector<std::string> reset_command(const std::string &openocd);

// Runs `argv` (no shell), its output kept; fails with its last line when it
// does not end with status 0 within `seconds`.
support::Status run_reset(const std::vector<std::string> &argv, int seconds = 30);

// `inner`, told to expect the banner and the menu (the board just restarted).
std::unique_ptr<Link> restarted(std::unique_ptr<Link> inner);

} // namespace tolvenor::eeprom
