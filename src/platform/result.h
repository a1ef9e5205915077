#pragma once

// The one result type of the OS layer: a value, or the OsError that prevented it.
//
//     Result<Bytes> blob = protection.protect(plain);
//     if (!blob) { log_os_failure(logger_, "Protecting the key failed", blob.error()); ... }
//     use(*blob);
//
//     Result<void> sent = channel.send(name, message, 5000);
//     if (!sent && sent.error().code == ERROR_CODE_FILE_NOT_FOUND) ...
//
// Reads like std::optional (operator bool, *, ->, value_or), so a caller that only asks
// "did it work" does not care which it is. Taking the value of a failed result, or the error
// of a successful one, throws std::logic_error.

#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/os_error.h"

namespace dorvella::platform {

template <typename T>
class [[nodiscard]] Result {
    static_assert(!std::is_same_v<std::decay_t<T>, OsError>, "a result cannot carry an OsError");

public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}        // NOLINT: implicit
    Result(OsError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(checked_value()); }
    const T& value() const& { return std::get<0>(checked_value()); }
    T&& value() && { return std::move(std::get<0>(checked_value())); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    template <typename U>
    T value_or(U&& fallback) const& {
        return ok() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
    }

    const OsError& error() const {
        if (ok()) {
            throw std::logic_error("error() of a successful OS result");
        }
        return std::get<1>(state_);
    }

    // A successful result equals its value, like an engaged std::optional.
    friend bool operator==(const Result& result, const T& value) {
        return result.ok() && std::get<0>(result.state_) == value;
    }

private:
    auto& checked_value() {
        if (!ok()) {
            throw std::logic_error("value() of a failed OS result: " + to_string(error()));
        }
        return state_;
    }
    const auto& checked_value() const {
        if (!ok()) {
            throw std::logic_error("value() of a failed OS result: " + to_string(error()));
        }
        return state_;
    }

    std::variant<T, OsError> state_;
};

// Success without a value, or an OsError.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(OsError error) : error_(std::move(error)), failed_(true) {}  // NOLINT: implicit

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }

    const OsError& error() const {
        if (!failed_) {
            throw std::logic_error("error() of a successful OS result");
        }
        return error_;
    }

private:
    OsError error_;
    bool failed_ = false;
};

}  // namespace dorvella::platform
