#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace tessivo {

/// Hands a value from a view's handler (a click, a close) to a coroutine
/// waiting for it. The coroutine resumes from the event loop, never inside
/// the handler that is still using its widgets. A value given while one is
/// waiting to be taken is dropped: the first one counts. Share it through a
/// shared_ptr so that either side may go first.
template <typename T> class HandOff {
public:
    void give(T value)
    {
        if (m_value) {
            return;
        }
        m_value.emplace(std::move(value));
        if (const auto handle = std::exchange(m_waiter, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }

    /// `co_await HandOff<T>::next(state)` gives the next value. Keep the
    /// awaiter named: g++ 12 destroys a temporary awaiter twice.
    struct Awaiter {
        std::shared_ptr<HandOff> state;
        bool await_ready() const noexcept { return state->m_value.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { state->m_waiter = handle; }
        T await_resume() const { return *std::exchange(state->m_value, std::nullopt); }
    };

private:
    std::optional<T> m_value;
    std::coroutine_handle<> m_waiter;
};

} // namespace tessivo
