/*
 * Simulates time with one shared State holding the monotonic time, the offset that gives wall
 * time, a start counter and the list of live timers. Each timer adds itself to that list when
 * built and removes itself when destroyed; holding State by shared pointer keeps the list valid
 * for timers that outlive the clock. advance() keeps picking the earliest due active timer, sets
 * the clock to its deadline, fires it and flushes posted events, then lands on the target time.
 */
#include "support/fake_clock.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>
#include <vector>

namespace tessivo::test {

class FakeClockTimer;

struct FakeClock::State {
    qint64 wallOffset = 0; // wall = monotonic + offset
    qint64 monotonic = 0;
    // Stamped on every start and repeat, so equal deadlines fire in the order the timers were
    // started.
    quint64 nextSequence = 0;
    std::vector<FakeClockTimer*> timers;
};

class FakeClockTimer final : public ClockTimer {
public:
    explicit FakeClockTimer(std::shared_ptr<FakeClock::State> state) : m_state(std::move(state))
    {
        m_state->timers.push_back(this);
    }
    ~FakeClockTimer() override { std::erase(m_state->timers, this); }

    void start(qint64 intervalMs) override
    {
        // A negative interval is treated as zero.
        m_interval = qMax<qint64>(0, intervalMs);
        m_deadline = m_state->monotonic + m_interval;
        m_sequence = m_state->nextSequence++;
        m_active = true;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    void setSingleShot(bool singleShot) override { m_singleShot = singleShot; }
    bool isSingleShot() const override { return m_singleShot; }
    qint64 intervalMs() const override { return m_interval; }

    qint64 deadline() const { return m_deadline; }
    quint64 sequence() const { return m_sequence; }

    void fire()
    {
        if (m_singleShot) {
            m_active = false;
        } else {
            // A zero interval still moves on, so advance() cannot spin.
            m_deadline += qMax<qint64>(1, m_interval);
            // The new stamp puts a repeating timer behind any timer already waiting on the same
            // deadline. For example, an interval of 100 started at time 0 fires at 100 and is next
            // due at 200.
            m_sequence = m_state->nextSequence++;
        }
        // Emitted after the state update, so a slot that restarts or stops the timer has the last
        // word.
        Q_EMIT timeout();
    }

private:
    std::shared_ptr<FakeClock::State> m_state;
    qint64 m_interval = 0;
    qint64 m_deadline = 0;
    quint64 m_sequence = 0;
    bool m_active = false;
    bool m_singleShot = false;
};

namespace {

FakeClockTimer* nextDue(const FakeClock::State& state, qint64 until)
{
    FakeClockTimer* best = nullptr;
    for (FakeClockTimer* timer : state.timers) {
        if (!timer->isActive() || timer->deadline() > until) {
            continue;
        }
        // Earliest deadline wins, then the lower stamp. For example, deadlines 50 (stamp 3) and 50
        // (stamp 1) pick stamp 1.
        if (!best || timer->deadline() < best->deadline() ||
            (timer->deadline() == best->deadline() && timer->sequence() < best->sequence())) {
            best = timer;
        }
    }
    return best;
}

} // namespace

FakeClock::FakeClock(qint64 wallMs) : m_state(std::make_shared<State>())
{
    m_state->wallOffset = wallMs;
}

FakeClock::~FakeClock() = default;

qint64 FakeClock::wallMs() const
{
    return m_state->monotonic + m_state->wallOffset;
}

qint64 FakeClock::monotonicMs() const
{
    return m_state->monotonic;
}

std::unique_ptr<ClockTimer> FakeClock::createTimer() const
{
    return std::make_unique<FakeClockTimer>(m_state);
}

void FakeClock::advance(qint64 ms)
{
    // A zero or negative ms keeps the time where it is but still fires timers already due, such as
    // ones started with zero delay.
    const qint64 target = m_state->monotonic + qMax<qint64>(0, ms);
    // Bounded: a timer that keeps restarting itself at zero delay cannot hang a test.
    for (int fired = 0; fired < 1000000; ++fired) {
        FakeClockTimer* timer = nextDue(*m_state, target);
        if (!timer) {
            break;
        }
        // qMax keeps time from ever moving backwards.
        m_state->monotonic = qMax(m_state->monotonic, timer->deadline());
        timer->fire();
        // Awaiters resume through queued calls: run them at this instant, so
        // a loop that sleeps again is due within the same advance().
        QCoreApplication::sendPostedEvents();
    }
    // Time ends exactly at the target, even when the last timer fired earlier or the firing limit
    // was reached.
    m_state->monotonic = target;
    QCoreApplication::sendPostedEvents();
}

void FakeClock::setWallMs(qint64 wallMs)
{
    // Only the offset changes, so later advances carry the new wall time along. For example, at
    // monotonic 500, setWallMs(10000) makes the offset 9500.
    m_state->wallOffset = wallMs - m_state->monotonic;
}

int FakeClock::activeTimerCount() const
{
    return static_cast<int>(std::count_if(m_state->timers.begin(), m_state->timers.end(),
                                          [](const FakeClockTimer* t) { return t->isActive(); }));
}

qint64 FakeClock::nextDeadline() const
{
    const FakeClockTimer* timer = nextDue(*m_state, std::numeric_limits<qint64>::max());
    // The full range is searched, so this reports timers due at any future time.
    return timer ? timer->deadline() : -1;
}

} // namespace tessivo::test
