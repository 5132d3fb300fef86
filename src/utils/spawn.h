#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tessivo {

/// Tells the person that a spawned task failed (a snack bar, the holder's
/// message, a line in a dialog). What it throws is printed as any failure.
using SpawnFailureHandler = std::function<void(const std::exception_ptr&)>;

namespace detail {
/// Hands a failure of a spawned task to `onFailure` (and logs it), or
/// prints it when there is no handler or the handler threw; never throws.
void reportSpawnFailure(const QString& label, const std::exception_ptr& error,
                        const SpawnFailureHandler& onFailure = {}) noexcept;

template <typename T>
QCoro::Task<> runSpawned(QCoro::Task<T> task, QString label, SpawnFailureHandler onFailure)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportSpawnFailure(label, std::current_exception(), onFailure);
    }
}

/// Owns a spawned callable without naming its type: a coroutine templated on
/// a lambda's type would put that type (which has no linkage) in its frame.
using SpawnedOwner = std::unique_ptr<void, void (*)(void*)>;

template <typename T>
QCoro::Task<> runSpawnedOwning(QCoro::Task<T> task, SpawnedOwner owner, QString label,
                               SpawnFailureHandler onFailure)
{
    // `owner` (the callable that made `task`) lives in this frame until the
    // task is done, so a lambda's captures stay valid across its suspensions.
    try {
        QCoro::Task<T> running = std::move(task);
        co_await std::move(running);
    } catch (...) {
        reportSpawnFailure(label, std::current_exception(), onFailure);
    }
}

template <typename F>
void runSpawnedCallable(F fn, const QString& label, SpawnFailureHandler onFailure)
{
    F* held = new F(std::move(fn));
    SpawnedOwner owner(held, [](void* p) { delete static_cast<F*>(p); });
    try {
        runSpawnedOwning((*held)(), std::move(owner), label, onFailure);
    } catch (...) {
        // `fn` threw before it handed back a task.
        reportSpawnFailure(label, std::current_exception(), onFailure);
    }
}

} // namespace detail

/// Runs a task nobody awaits. Its failure is printed through the debug
/// printer as "Uncaught zone error: <text>" and a line naming `label`, and
/// goes no further: nothing reaches Qt's event loop. For a task whose failure
/// a person must see, `onFailure` gets it instead (and a log line); only what
/// that throws is printed as above.
/// The task's frame stays alive until it finishes: QCoro tasks start eagerly
/// and a dropped task's frame is freed only when it completes.
template <typename T>
void spawn(QCoro::Task<T>&& task, const QString& label, SpawnFailureHandler onFailure = {})
{
    detail::runSpawned(std::move(task), label, std::move(onFailure));
}

/// Calls `fn` (which returns a task) and runs that task as above, keeping
/// `fn` itself (a lambda and its captures) alive until the task is done.
/// Use this form for coroutine lambdas: a temporary lambda would otherwise
/// be gone after its first suspension.
template <typename F>
requires std::invocable<F&>
void spawn(F fn, const QString& label, SpawnFailureHandler onFailure = {})
{
    detail::runSpawnedCallable(std::move(fn), label, std::move(onFailure));
}

} // namespace tessivo
