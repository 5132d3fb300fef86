#pragma once

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

namespace tessivo::detail {

/// A one-shot latch a coroutine can wait on: the links of the start/stop
/// chain and the end of a registration. Waiters resume from the event loop,
/// never inside set(), so the setter's state is consistent when they run.
struct HostLatch {
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;

    void set()
    {
        if (done) {
            return;
        }
        done = true;
        for (std::coroutine_handle<> waiter : std::exchange(waiters, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    struct Awaiter {
        std::shared_ptr<HostLatch> latch;
        bool await_ready() const noexcept { return latch->done; }
        void await_suspend(std::coroutine_handle<> waiter) { latch->waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };
};

/// Completes once `latch` is set, at once for none or one already set.
inline QCoro::Task<> waitFor(std::shared_ptr<HostLatch> latch)
{
    if (!latch || latch->done) {
        co_return;
    }
    HostLatch::Awaiter waiter{latch};
    co_await waiter;
}

/// Clears a single-flight flag when the coroutine that set it ends, on
/// every way out, unless its owner is gone by then.
class BusyFlag {
public:
    BusyFlag(QObject* owner, bool& flag) : m_owner(owner), m_flag(&flag) { flag = true; }
    BusyFlag(const BusyFlag&) = delete;
    BusyFlag& operator=(const BusyFlag&) = delete;
    ~BusyFlag()
    {
        if (m_owner) {
            *m_flag = false;
        }
    }

private:
    QPointer<QObject> m_owner;
    bool* m_flag;
};

} // namespace tessivo::detail
