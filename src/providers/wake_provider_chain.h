#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <utility>

#include <exception>
#include <functional>
#include <type_traits>

namespace tessivo {

/// One step of the chain; it opens exactly once, when the step is done, so
/// a (queued) awaiter of `opened` is resumed once.
class WakeChainGate : public QObject {
    Q_OBJECT
public:
    bool isOpen() const noexcept { return m_open; }
    void open()
    {
        m_open = true;
        Q_EMIT opened();
    }

Q_SIGNALS:
    void opened();

private:
    bool m_open = false;
};

/// Runs helper-process operations one after another, in the order they were
/// asked for. A caller gets its own operation's result or failure; a failed
/// operation never holds up the next one.
class WakeProviderChain {
public:
    template <typename T> QCoro::Task<T> run(std::function<QCoro::Task<T>()> operation)
    {
        std::shared_ptr<WakeChainGate> previous = std::exchange(m_tail, std::make_shared<WakeChainGate>());
        std::shared_ptr<WakeChainGate> mine = m_tail;
        if (previous && !previous->isOpen()) {
            co_await qCoro(previous.get(), &WakeChainGate::opened);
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
        mine->open();
        if (failure) {
            std::rethrow_exception(failure);
        }
        if constexpr (!std::is_void_v<T>) {
            co_return std::move(*value);
        }
    }

private:
    std::shared_ptr<WakeChainGate> m_tail;
};

} // namespace tessivo
