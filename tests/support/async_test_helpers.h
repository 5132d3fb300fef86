#pragma once

#include <QCoro/QCoroTask>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace tessivo::test {

namespace detail {
template <typename T> struct TaskOutcome {
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
};

// A plain coroutine (not a lambda): its parameters live in its own frame, so
// a task that outlives the wait still has everything it touches.
template <typename T>
QCoro::Task<> driveTask(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            outcome->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}
} // namespace detail

/// Raised by runTask when the task did not finish in time.
struct TaskTimedOut : std::runtime_error {
    TaskTimedOut() : std::runtime_error("task did not finish in time") {}
};

/// Runs the test's event loop until `task` is done and gives its result or
/// rethrows its failure. Tests only: app code never waits like this.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    detail::driveTask<T>(std::move(task), outcome);
    if (!QTest::qWaitFor([&] { return outcome->done; }, static_cast<int>(timeout.count()))) {
        throw TaskTimedOut();
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*outcome->value);
    }
}

/// Runs `task` and gives the exception it failed with, as type E; fails the
/// test when it succeeded or failed otherwise.
template <typename E, typename T>
std::optional<E> runTaskExpectingError(QCoro::Task<T> task,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    try {
        runTask(std::move(task), timeout);
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected failure: " << e.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "the task succeeded";
    return std::nullopt;
}

} // namespace tessivo::test
