/*
 * Shows on stderr how far a job has come, as a bar redrawn in place or as separate lines, and
 * hands the same counts to an observer. start() resets the counters and the clock, update()
 * records the count and decides whether enough time or progress has passed to draw, and finish()
 * forces a last draw. The output goes through draw(), which stamps last_draw_ and so sets the pace
 * for later updates.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tolvenor::eeprom {

namespace {
int terminal_columns() {
    winsize w{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) {
        return w.ws_col;
    }
    return 80;
}
} // namespace

Progress::Mode Progress::mode_for_stderr(bool quiet) {
    if (quiet) {
        return Mode::Off;
    }
    return ::isatty(STDERR_FILENO) != 0 ? Mode::Bar : Mode::Lines;
}

void Progress::start(std::string label, std::size_t total) {
    label_ = std::move(label);
    total_ = total;
    done_ = 0;
    started_ = last_draw_ = std::chrono::steady_clock::now();
    // No tenth computes to -1, so in Lines mode the first update() prints at once, even at 0
    // bytes.
    last_tenth_ = -1;
    active_ = true;
    if (observer) {
        observer(label_, 0, total_);
    }
    if (mode_ == Mode::Bar) {
        draw(false);
    }
}

void Progress::update(std::size_t done) {
    done_ = done;
    if (!active_) {
        return;
    }
    // Called ahead of the throttling below, so the observer hears each update of an active job, in
    // Off mode too.
    if (observer) {
        observer(label_, done_, total_);
    }
    const auto now = std::chrono::steady_clock::now();
    if (mode_ == Mode::Bar && now - last_draw_ < std::chrono::milliseconds(100)) {
        return;
    }
    if (mode_ == Mode::Lines) {
        // An empty job counts as complete, which also avoids dividing by zero. Otherwise 4096 of
        // 8192 bytes gives 40960 / 8192 = 5; a line is due when this number changes or 10 s have
        // gone by without one.
        const int tenth = total_ == 0 ? 10 : static_cast<int>(done_ * 10 / total_);
        if (tenth == last_tenth_ && now - last_draw_ < std::chrono::seconds(10)) {
            return;
        }
    }
    draw(false);
}

void Progress::finish() {
    if (!active_) {
        return;
    }
    draw(true);
    active_ = false;
}

void Progress::message(const std::string &line) {
    if (mode_ == Mode::Off) {
        return;
    }
    if (mode_ == Mode::Bar && active_) {
        std::fprintf(stderr, "\r\033[K");
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    if (mode_ == Mode::Bar && active_) {
        draw(false);
    }
}

void Progress::draw(bool final) {
    if (mode_ == Mode::Off) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    last_draw_ = now;
    const double secs = std::chrono::duration<double>(now - started_).count();
    const double rate = secs > 0 ? static_cast<double>(done_) / secs : 0;
    char eta[32] = "--:--";
    if (rate > 0 && done_ < total_) {
        // 2000 bytes left at 16 B/s make 125 s, shown as 2:05.
        const auto left = static_cast<long>((static_cast<double>(total_ - done_)) / rate);
        std::snprintf(eta, sizeof eta, "%ld:%02ld", left / 60, left % 60);
    } else if (done_ >= total_) {
        std::snprintf(eta, sizeof eta, "0:00");
    }
    if (mode_ == Mode::Lines) {
        last_tenth_ = total_ == 0 ? 10 : static_cast<int>(done_ * 10 / total_);
        std::fprintf(stderr, "%s: %zu/%zu bytes, %.0f B/s%s%s\n", label_.c_str(), done_, total_, rate,
                     final ? ", done in " : ", left ",
                     final ? (std::to_string(static_cast<long>(secs)) + " s").c_str() : eta);
        return;
    }
    char tail[96];
    std::snprintf(tail, sizeof tail, " %zu/%zu bytes %.0f B/s left %s", done_, total_, rate, eta);
    // One line that fits the terminal: the bar shrinks first, then the label.
    const int columns = terminal_columns() - 1;
    std::string label = label_;
    // The 3 covers the space and the two brackets. With 80 columns, a 20-character label and a
    // 40-character tail, 79 - 60 - 3 gives a bar of 16; below 5 it is dropped and the label is cut
    // instead.
    int width = std::min(30, columns - static_cast<int>(label.size() + std::strlen(tail)) - 3);
    if (width < 5) {
        width = 0;
        const int room = std::max(0, columns - static_cast<int>(std::strlen(tail)));
        label.resize(std::min(label.size(), static_cast<std::size_t>(room)));
    }
    std::string line = label;
    if (width > 0) {
        const int filled =
            total_ == 0 ? width : static_cast<int>(static_cast<double>(done_) * width / static_cast<double>(total_));
        std::string bar(static_cast<std::size_t>(filled), '#');
        // Pads with dots, and cuts the bar back to `width` if done_ has run past total_.
        bar.resize(static_cast<std::size_t>(width), '.');
        line += " [" + bar + "]";
    }
    line += tail;
    line.resize(std::min(line.size(), static_cast<std::size_t>(std::max(columns, 1))));
    std::fprintf(stderr, "\r\033[K%s%s", line.c_str(), final ? "\n" : "");
    std::fflush(stderr);
}

} // namespace tolvenor::eeprom
