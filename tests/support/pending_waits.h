#pragma once

// Waits of the fakes that are still suspended. A fake's wait ends when the
// fake goes (a destroyed child stops polling, a destroyed bridge opens its
// gates, a destroyed HTTP factory cancels its held requests), but the
// coroutine waiting on it resumes only from the event loop: the test main
// runs the loop after each test until none is left, so no coroutine frame
// outlives its test.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QTest>

#include <functional>
#include <map>

namespace tessivo::test {

namespace pending_waits_detail {
inline int count = 0;
inline std::map<const void*, std::function<void()>> enders;
} // namespace pending_waits_detail

/// A fake still alive when its test has ended (kept by a suspended
/// coroutine, as a child by the loop that reads it) is ended there by `end`.
inline void endWithTheTest(const void* fake, std::function<void()> end)
{
    pending_waits_detail::enders[fake] = std::move(end);
}
/// The fake went first.
inline void forgetAtTheTestEnd(const void* fake)
{
    pending_waits_detail::enders.erase(fake);
}

/// Suspended fake waits in this process.
inline int pendingWaits()
{
    return pending_waits_detail::count;
}

/// Counts one wait for as long as it lives.
class PendingWait {
public:
    PendingWait() { ++pending_waits_detail::count; }
    ~PendingWait() { --pending_waits_detail::count; }
    // A copy (an awaiter moved into its frame) counts on its own.
    PendingWait(const PendingWait&) : PendingWait() {}
    PendingWait& operator=(const PendingWait&) { return *this; }
};

/// Whether the loop runs after each test. A test that stops a private
/// session bus turns it off: GIO ends a process whose session bus closes
/// (it raises SIGTERM) as soon as the loop runs again.
inline bool& drainAfterEachTest()
{
    static bool on = true;
    return on;
}

/// Ends the fakes still alive, then runs the event loop until no fake wait
/// is pending and nothing posted is left, for at most `limitMs`. Returns
/// the waits still pending.
inline int drainPendingWaits(int limitMs = 3000)
{
    if (!QCoreApplication::instance())
        return pendingWaits();
    // One at a time: ending one fake may destroy others.
    auto& enders = pending_waits_detail::enders;
    while (!enders.empty()) {
        const std::function<void()> end = std::move(enders.begin()->second);
        enders.erase(enders.begin());
        end();
    }
    const QDeadlineTimer deadline(limitMs);
    // What is already due first (posted resumptions, closed sockets, deferred
    // deletes): most waits end there. Each pass may post more.
    for (int pass = 0; pass < 8; ++pass) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    while (pendingWaits() > 0 && !deadline.hasExpired())
        QTest::qWait(2);
    QCoreApplication::sendPostedEvents();
    return pendingWaits();
}

} // namespace tessivo::test
