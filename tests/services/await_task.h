#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace tessivo::test {

namespace detail {

template <typename T>
QCoro::Task<std::optional<T>> settle(QCoro::Task<T> task, std::exception_ptr& error)
{
    std::optional<T> value;
    try {
        value = co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    co_return value;
}

inline QCoro::Task<bool> settleVoid(QCoro::Task<> task, std::exception_ptr& error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    co_return true;
}

} // namespace detail

/// Runs a task to its end in a nested event loop and gives its value or
/// throws its error. (QCoro::waitFor never returns when the task throws.)
template <typename T> T awaitTask(QCoro::Task<T>&& task)
{
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(detail::settleVoid(std::move(task), error));
        if (error) {
            std::rethrow_exception(error);
        }
    } else {
        std::optional<T> value = QCoro::waitFor(detail::settle(std::move(task), error));
        if (error) {
            std::rethrow_exception(error);
        }
        return std::move(*value);
    }
}

} // namespace tessivo::test
