// How the bench's programs (tolvenor-sim, tolvenor-eeprom) say their own
// functions failed: a Result holds either the value or a one-line reason,
// which the caller prints after the program's name and ": ". Status is a
// Result with no value. Exceptions stay where the code called (the bench,
// the fault parser, CLI11, the console dialogue) uses them, and are caught
// where that code is called.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tolvenor::support {

// The reason, spelled out so that a string is never taken for a value.
struct Error {
    std::string text;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : held_(std::move(value)) {}
    Result(Error error) : held_(std::move(error)) {}

    bool ok() const { return held_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T &operator*() const { return std::get<0>(held_); }
    T &operator*() { return std::get<0>(held_); }
    const T *operator->() const { return &std::get<0>(held_); }
    T *operator->() { return &std::get<0>(held_); }
    const std::string &error() const { return std::get<1>(held_).text; }

private:
    std::variant<T, Error> held_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : failed_(true), reason_(std::move(error.text)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string &error() const { return reason_; }

private:
    bool failed_ = false;
    std::string reason_;
};

using Status = Result<void>;

} // namespace tolvenor::support
