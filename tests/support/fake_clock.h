#pragma once

#include "platform/clock.h"

#include <memory>

namespace tessivo::test {

/// A clock that moves only when the test says so. Timers and sleeps made
/// through it fire inside advance(), in deadline order (ties: start order),
/// with the clock set to each deadline as it fires; queued work (resumed
/// awaiters) runs right after each timeout. Wall and monotonic time
/// move together unless setWallMs() jumps the wall clock alone.
class FakeClock final : public Clock {
public:
    /// Starts at 2024-01-01T00:00:00Z wall time, 0 monotonic.
    explicit FakeClock(qint64 wallMs = 1704067200000LL);
    ~FakeClock() override;

    qint64 wallMs() const override;
    qint64 monotonicMs() const override;
    std::unique_ptr<ClockTimer> createTimer() const override;

    /// Moves both clocks forward, firing every timer that falls due.
    void advance(qint64 ms);
    /// Sets the wall clock only (as a user changing the system time would).
    void setWallMs(qint64 wallMs);
    /// Timers now running (sleeps included).
    int activeTimerCount() const;
    /// Monotonic deadline of the next timer, or -1 when none runs.
    qint64 nextDeadline() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace tessivo::test
