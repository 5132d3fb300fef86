/*
 * Queues at most one zero-delay call per burst, using a flag that is checked when the timer fires;
 * cancel clears the flag, so a queued call then does nothing.
 */
#include "utils/coalesced_call.h"

#include <QTimer>

#include <utility>

namespace tessivo {

CoalescedCall::CoalescedCall(QObject* context, std::function<void()> call)
    : m_context(context), m_call(std::move(call))
{
}

void CoalescedCall::schedule()
{
    if (m_pending) {
        return;
    }
    m_pending = true;
    QTimer::singleShot(0, m_context, [this] {
        if (!m_pending) {
            return;
        }
        // Cleared before the call, so the call itself may schedule again.
        m_pending = false;
        m_call();
    });
}

} // namespace tessivo
