// Input/output errors travel as values up to the entry, which prints
// "error: io error when listing tests: " + description().
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace runner {

class IoError {
public:
    explicit IoError(std::string description) : description_(std::move(description)) {}
    // The system's message for an errno value and the value itself,
    // for example "No space left on device (os error 28)".
    static IoError from_errno(int error_number);
    // The same for a Win32 error code (a DWORD, as GetLastError() answers),
    // for example "Access is denied. (os error 5)". Windows builds only.
    static IoError from_win32(unsigned long error_code);
    const std::string& description() const { return description_; }

private:
    std::string description_;
};

// Success, or the first input/output error.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(IoError error) : error_(std::move(error)), failed_(true) {}
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const IoError& error() const { return error_; }

private:
    IoError error_{""};
    bool failed_ = false;
};

// A value, or an input/output error.
template <class T>
class [[nodiscard]] Expected {
public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Expected(IoError error) : state_(std::in_place_index<1>, std::move(error)) {}
    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    const IoError& error() const { return std::get<1>(state_); }
    Status status() const { return ok() ? Status() : Status(error()); }

private:
    std::variant<T, IoError> state_;
};

// Propagate a failed Status or Expected out of the calling function.
#define RUNNER_TRY(expr)                                 \
    do {                                                 \
        if (auto runner_try_status_ = (expr); !runner_try_status_) \
            return runner_try_status_.error();           \
    } while (0)

}  // namespace runner
