/*
 * Keeps the process-wide root window in a guarded pointer, announces every change through
 * contextChanged, and lets coroutines wait for it until a deadline.
 */
#include "utils/root_navigator.h"

#include <QCoro/QCoroSignal>
#include <QDeadlineTimer>

namespace tessivo {

void RootNavigatorKey::attach(QWidget* root)
{
    if (m_context == root) {
        return;
    }
    if (m_context) {
        // Drops the old window's destruction hook, so a replaced window dying later does not
        // report the context as lost.
        disconnect(m_context, &QObject::destroyed, this, nullptr);
    }
    m_context = root;
    if (root) {
        connect(root, &QObject::destroyed, this, [this] { Q_EMIT contextChanged(nullptr); });
    }
    Q_EMIT contextChanged(root);
}

QCoro::Task<QWidget*> RootNavigatorKey::waitForContext(std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    // The key may be destroyed while suspended; self turns null then and the loop stops.
    QPointer<RootNavigatorKey> self(this);
    while (self && !m_context && !deadline.hasExpired()) {
        co_await qCoro(this, &RootNavigatorKey::contextChanged,
                       std::chrono::milliseconds(deadline.remainingTime()));
    }
    co_return self ? m_context.data() : nullptr;
}

RootNavigatorKey& rootNavigatorKey()
{
    static RootNavigatorKey key;
    return key;
}

} // namespace tessivo
