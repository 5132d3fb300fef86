#include "platform/clock.h"

#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QTimer>

#include <limits>

namespace tessivo {

namespace {

class SystemClockTimer final : public ClockTimer {
public:
    SystemClockTimer()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Q_EMIT timeout(); });
    }

    void start(qint64 intervalMs) override
    {
        m_interval = qMax<qint64>(0, intervalMs);
        m_timer.start(static_cast<int>(qMin<qint64>(m_interval, std::numeric_limits<int>::max())));
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }
    void setSingleShot(bool singleShot) override { m_timer.setSingleShot(singleShot); }
    bool isSingleShot() const override { return m_timer.isSingleShot(); }
    qint64 intervalMs() const override { return m_interval; }

private:
    QTimer m_timer;
    qint64 m_interval = 0;
};

class SystemClock final : public Clock {
public:
    SystemClock() { m_monotonic.start(); }

    qint64 wallMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    qint64 monotonicMs() const override { return m_monotonic.elapsed(); }
    std::unique_ptr<ClockTimer> createTimer() const override
    {
        return std::make_unique<SystemClockTimer>();
    }

private:
    QElapsedTimer m_monotonic;
};

} // namespace

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

QCoro::Task<> Clock::sleep(qint64 ms) const
{
    const std::unique_ptr<ClockTimer> timer = createTimer();
    timer->setSingleShot(true);
    timer->start(ms);
    co_await qCoro(timer.get(), &ClockTimer::timeout);
}

} // namespace tessivo
