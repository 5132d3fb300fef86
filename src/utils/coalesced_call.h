#pragma once

#include <QObject>

#include <functional>

namespace tessivo {

/// A call made once from the event loop however often it was asked for
/// before: a burst of notifications gives one rebuild of a page.
class CoalescedCall {
public:
    /// `context` owns this object; the call is dropped with it.
    CoalescedCall(QObject* context, std::function<void()> call);
    CoalescedCall(const CoalescedCall&) = delete;
    CoalescedCall& operator=(const CoalescedCall&) = delete;

    /// Queues the call unless one is queued already.
    void schedule();
    /// Forgets a queued call: its owner has just done the work itself.
    void cancel() { m_pending = false; }

private:
    QObject* m_context;
    std::function<void()> m_call;
    bool m_pending = false;
};

} // namespace tessivo
