// The web commands of tolvenor-eeprom: `serve` (the bench in a browser)
// and `history` (the jobs it ran, in the terminal).
#pragma once

namespace tolvenor::serve {

// The exit status when the command line names `serve` or `history`; -1 for
// any other command, which the console program then handles.
int dispatch(int argc, char **argv);

} // namespace tolvenor::serve
