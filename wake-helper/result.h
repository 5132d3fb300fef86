#pragma once

#include "error.h"

#include <optional>
#include <utility>
#include <variant>

namespace wake {

/// None on success, else the failure.
using Status = std::optional<Error>;

/// A value or the failure that kept it from being made.
template <class T> class Result {
public:
    Result(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_value(std::in_place_index<1>, std::move(error)) {}
    Result(Fault f) : Result(Error(std::move(f))) {}
    Result(HTTPError h) : Result(Error(h)) {}
    Result(Cancelled c) : Result(Error(c)) {}
    Result(SystemError s) : Result(Error(s)) {}

    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() { return std::get<0>(m_value); }
    const T& value() const { return std::get<0>(m_value); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(m_value); }
    /// The failure as a Status (none when ok).
    Status status() const { return ok() ? Status() : Status(error()); }

private:
    std::variant<T, Error> m_value;
};

} // namespace wake
