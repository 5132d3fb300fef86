/*
 * Runs an awaited action between an announced busy-on and busy-off state, turning any exception
 * into error text instead of rethrowing it.
 */
#include "providers/busy_operation.h"

#include "models/app_error.h"

#include <exception>

namespace tessivo {

QCoro::Task<> runBusyOperation(QPointer<QObject> owner, bool& busy, std::optional<QString>& error,
                               std::function<void()> notify, std::function<QCoro::Task<>()> action,
                               bool clearError)
{
    busy = true;
    if (clearError) {
        error.reset();
    }
    notify();
    std::exception_ptr failure;
    try {
        QCoro::Task<> task = action();
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    // busy and error refer into the owner, so nothing is written once the owner is destroyed.
    if (!owner) {
        co_return;
    }
    if (failure) {
        error = exceptionText(failure);
    }
    busy = false;
    notify();
}

} // namespace tessivo
