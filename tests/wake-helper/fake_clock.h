#pragma once

#include "clock.h"
#include "waiter.h"

#include <functional>
#include <vector>

namespace wake::test {

/// Wall and monotonic time that move only when told to (or when a wait passes).
class FakeClock : public Clock {
public:
    explicit FakeClock(WallTime start = WallTime(std::chrono::milliseconds(1'700'000'000'000)))
        : m_wall(start)
    {
    }
    WallTime now() const override { return m_wall; }
    MonoTime monotonic() const override { return m_mono; }
    void advance(std::chrono::nanoseconds d)
    {
        m_wall += std::chrono::duration_cast<WallTime::duration>(d);
        m_mono += d;
    }
    void set(WallTime t) { m_wall = t; }

private:
    WallTime m_wall;
    MonoTime m_mono{};
};

/// A waiter that advances the fake clock instead of sleeping, records every wait, and reports
/// cancellation once `cancelAfterWaits` waits have been made.
class FakeWaiter : public Waiter {
public:
    explicit FakeWaiter(FakeClock& clock) : m_clock(clock) {}
    bool wait(std::chrono::milliseconds d) override
    {
        if (cancelled()) {
            return false;
        }
        waits.push_back(d);
        m_clock.advance(d);
        if (onWait) {
            onWait(waits.size());
        }
        return !cancelled();
    }
    bool cancelled() const override
    {
        return m_cancelled ||
               (cancelAfterWaits >= 0 && static_cast<int>(waits.size()) >= cancelAfterWaits);
    }
    void cancel() { m_cancelled = true; }
    void reset()
    {
        m_cancelled = false;
        cancelAfterWaits = -1;
        waits.clear();
    }

    std::vector<std::chrono::milliseconds> waits;
    int cancelAfterWaits = -1;
    /// Called with the 1-based number of each wait once its time has passed.
    std::function<void(std::size_t)> onWait;

private:
    FakeClock& m_clock;
    bool m_cancelled = false;
};

} // namespace wake::test
