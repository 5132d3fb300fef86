#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <type_traits>

namespace tessivo {

/// Runs helper-process operations one after another, in the order they were
/// asked for. A caller gets its own operation's result or failure; a failed
/// operation never holds up the next one.
class WakeProviderChain : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    template <typename T> QCoro::Task<T> run(std::function<QCoro::Task<T>()> operation)
    {
        QPointer<WakeProviderChain> self(this);
        const quint64 ticket = m_next++;
        while (self && m_serving != ticket) {
            co_await qCoro(this, &WakeProviderChain::advanced);
        }
        std::exception_ptr failure;
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
        try {
            if constexpr (std::is_void_v<T>) {
                co_await operation();
            } else {
                value.emplace(co_await operation());
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (self) {
            ++m_serving;
            Q_EMIT advanced();
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
        if constexpr (!std::is_void_v<T>) {
            co_return std::move(*value);
        }
    }

Q_SIGNALS:
    void advanced();

private:
    quint64 m_next = 0;
    quint64 m_serving = 0;
};

} // namespace tessivo
