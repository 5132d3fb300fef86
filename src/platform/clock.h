#pragma once

#include "platform/clock_timer.h"

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <memory>

namespace tessivo {

/// Wall and monotonic time, and the timers and waits built on them. Code that
/// measures intervals uses monotonicMs(); wallMs() only names instants.
class Clock {
public:
    virtual ~Clock() = default;

    /// The process-wide system clock.
    static Clock& system();

    /// Milliseconds since the Unix epoch.
    virtual qint64 wallMs() const = 0;
    /// Milliseconds on a clock that never jumps; its origin means nothing.
    virtual qint64 monotonicMs() const = 0;
    /// A new stopped timer that counts on this clock.
    virtual std::unique_ptr<ClockTimer> createTimer() const = 0;

    /// The wall time as a local-time instant.
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(wallMs()); }

    /// Resumes after `ms` milliseconds of this clock.
    QCoro::Task<> sleep(qint64 ms) const;
};

} // namespace tessivo
