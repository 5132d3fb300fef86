#include "services/lan_request_hold.h"

#include "platform/clock.h"
#include "services/lan_http_exchange.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tessivo {

std::shared_ptr<LanRequestHold> LanRequestHold::start(const Clock& clock, qint64 limitMs,
                                                      LanHttpExchange& exchange)
{
    std::shared_ptr<LanRequestHold> hold(new LanRequestHold());
    hold->m_timer = clock.createTimer();
    hold->m_timer->setSingleShot(true);
    const std::weak_ptr<LanRequestHold> weak = hold;
    QObject::connect(hold->m_timer.get(), &ClockTimer::timeout, [weak] {
        if (const auto self = weak.lock()) {
            self->finish(End::TimedOut);
        }
    });
    hold->m_timer->start(std::max<qint64>(0, limitMs));
    exchange.setAbandonHandler([weak] {
        if (const auto self = weak.lock()) {
            self->finish(End::PeerGone);
        }
    });
    return hold;
}

LanRequestHold::~LanRequestHold() = default;

void LanRequestHold::suspend(std::coroutine_handle<> waiter)
{
    m_waiter = waiter;
    if (m_end) {
        resumeLater();
    }
}

void LanRequestHold::finish(End end)
{
    if (m_end) {
        return;
    }
    m_end = end;
    m_timer->stop();
    if (m_waiter) {
        resumeLater();
    }
}

void LanRequestHold::resumeLater()
{
    // The waiter may drop this hold when it resumes, so never from inside
    // one of its own calls.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self = shared_from_this()] {
            if (const auto waiter = std::exchange(self->m_waiter, {})) {
                waiter.resume();
            }
        },
        Qt::QueuedConnection);
}

} // namespace tessivo
