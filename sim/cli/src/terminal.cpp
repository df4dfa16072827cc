/*
 * Changes a terminal's mode and title and undoes both in one routine, which runs at exit and from
 * the signal handlers. File-level flags say what is still to be undone, and undoing it clears
 * them, so a second run finds nothing to do. A first stop signal is only recorded for polling,
 * while a fatal one ends the process. Each mode change needs a restore before the next, or the
 * changed settings would be saved as the ones to return to.
 */
#include "terminal.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace tolvenor::cli {

namespace {

// Shared with signal handlers: written before the handlers can see them.
int g_fd = -1;
termios g_saved{};
volatile sig_atomic_t g_raw = 0;
int g_title_fd = -1;
volatile sig_atomic_t g_title_pushed = 0;
volatile sig_atomic_t g_stop = 0;

// xterm window operations: push and pop the title (CSI 22;0 t / CSI 23;0 t).
constexpr char kPushTitle[] = "\033[22;0t";
constexpr char kPopTitle[] = "\033[23;0t";

// Relies on write() alone, which a signal handler may call; an error ends the loop without a
// report.
void write_all(int fd, const char *p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) {
            return;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// A second signal, of any of the three kinds, gets the default action. It is blocked while its own
// handler runs, so the raise ends the process once the handler returns.
void on_stop(int sig) {
    restore_terminal();
    if (g_stop != 0) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    g_stop = sig;
}

void on_fatal(int sig) {
    restore_terminal();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

namespace {

// Saves the settings of `fd`, applies `change` to a copy and sets it.
template <typename Change>
bool change_mode(int fd, Change change) {
    termios t{};
    if (::isatty(fd) == 0 || ::tcgetattr(fd, &t) != 0) {
        return false;
    }
    g_saved = t;
    g_fd = fd;
    change(t);
    // read() then waits for at least one byte, with no timeout.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        return false;
    }
    g_raw = 1;
    static bool registered = false;
    if (!registered) {
        std::atexit(restore_terminal);
        registered = true;
    }
    return true;
}

} // namespace

bool enter_raw_mode(int fd) {
    return change_mode(fd, [](termios &t) { ::cfmakeraw(&t); });
}

bool enter_key_mode(int fd) {
    return change_mode(fd, [](termios &t) {
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
        // ISIG stays on for Ctrl-C, so the suspend key has to be switched off by itself.
        t.c_cc[VSUSP] = _POSIX_VDISABLE;
    });
}

void restore_terminal() {
    if (g_raw != 0) {
        ::tcsetattr(g_fd, TCSANOW, &g_saved);
        g_raw = 0;
    }
    if (g_title_pushed != 0) {
        write_all(g_title_fd, kPopTitle, sizeof kPopTitle - 1);
        g_title_pushed = 0;
    }
}

void set_terminal_title(int fd, std::string_view text) {
    // Titles A and then B cause one push, so the single pop in restore_terminal() brings back the
    // title from before A.
    if (g_title_pushed == 0) {
        g_title_fd = fd;
        write_all(fd, kPushTitle, sizeof kPushTitle - 1);
        g_title_pushed = 1;
        static bool registered = false;
        if (!registered) {
            std::atexit(restore_terminal);
            registered = true;
        }
    }
    std::string osc = "\033]0;";
    osc += text;
    osc += '\a';
    write_all(fd, osc.data(), osc.size());
}

void install_signal_handlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a blocking wait returns with EINTR and sees the stop
    sa.sa_handler = on_stop;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(sig, &sa, nullptr);
    }
    sa.sa_handler = on_fatal;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        ::sigaction(sig, &sa, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
}

int stop_signal() { return g_stop; }

} // namespace tolvenor::cli
