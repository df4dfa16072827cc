// The person's terminal: raw mode while the bench runs, and its restoration
// on every way out (normal exit, atexit, SIGINT/SIGTERM/SIGHUP, a crash).
#pragma once

#include <string_view>

namespace tolvenor::cli {

// Puts `fd` (a terminal) in raw mode: no echo, no line editing, no signal
// keys, no output processing, so bytes pass through unchanged both ways.
// Returns false when `fd` is not a terminal.
bool enter_raw_mode(int fd);
// Keys one at a time, unechoed, on a terminal that still shows output as
// usual and still turns Ctrl-C into SIGINT: for the simulator's own terminal
// while the console is elsewhere (pty, tcp). Ctrl-Z does not suspend, so the
// terminal never returns to a shell in this mode. False when `fd` is not a
// terminal.
bool enter_key_mode(int fd);
// Puts back the settings saved by enter_raw_mode or enter_key_mode; safe from a signal handler
// and harmless when nothing was changed.
void restore_terminal();

// Shows `text` as the title of the terminal on `fd` (OSC 0). The previous
// title is pushed first and popped by restore_terminal().
void set_terminal_title(int fd, std::string_view text);

// SIGINT, SIGTERM and SIGHUP restore the terminal and ask the run to stop
// (stop_signal() turns non-zero; a second one ends the process at once).
// Fatal signals restore the terminal and then take their default action.
// SIGPIPE is ignored: a closed reader shows up as a failed write.
void install_signal_handlers();
int stop_signal();

} // namespace tolvenor::cli
