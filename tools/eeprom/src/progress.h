// Progress for people waiting: a bar with bytes, rate and time left on a
// terminal (stderr), a plain line now and then when stderr is not one,
// nothing when quiet.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace tolvenor::eeprom {

class Progress {
public:
    enum class Mode { Bar, Lines, Off };
    explicit Progress(Mode mode) : mode_(mode) {}
    static Mode mode_for_stderr(bool quiet);

    void start(std::string label, std::size_t total);
    void update(std::size_t done);
    void finish();
    // A line of its own, above the bar.
    void message(const std::string &line);
    // Told every start and update as well (a page that shows the bar).
    std::function<void(const std::string &label, std::size_t done, std::size_t total)> observer;

private:
    void draw(bool final);
    Mode mode_;
    std::string label_;
    std::size_t total_ = 0;
    std::size_t done_ = 0;
    std::chrono::steady_clock::time_point started_, last_draw_;
    int last_tenth_ = -1;
    bool active_ = false;
};

} // namespace tolvenor::eeprom
