/*
 * Exercises the fake clock that tests use and the real system clock. The fake keeps monotonic and
 * wall time apart. During advance it fires due timers in deadline order, each at its own instant,
 * and it lets coroutines sleep on it. The system clock is checked to finish a short sleep through
 * the Qt event loop.
 */
#include "platform/clock.h"
#include "support/fake_clock.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

TEST(FakeClock, TimersFireInDeadlineOrderAtTheirOwnInstant)
{
    // Monotonic time starts at 0 and wall time at 1000000, which is why wall time reads 1000350
    // after advancing 350.
    test::FakeClock clock(1000000);
    QStringList fired;
    auto repeating = clock.createTimer();
    auto once = clock.createTimer();
    auto tie = clock.createTimer();
    once->setSingleShot(true);
    tie->setSingleShot(true);
    QObject::connect(repeating.get(), &ClockTimer::timeout,
                     [&] { fired << u"r@%1"_s.arg(clock.monotonicMs()); });
    QObject::connect(once.get(), &ClockTimer::timeout,
                     [&] { fired << u"o@%1"_s.arg(clock.monotonicMs()); });
    QObject::connect(tie.get(), &ClockTimer::timeout,
                     [&] { fired << u"t@%1"_s.arg(clock.monotonicMs()); });
    repeating->start(100);
    once->start(250);
    // Same deadline as the repeating timer's second tick, which was re-armed
    // later (at 100): the tie goes to the earlier arming.
    tie->start(200);

    clock.advance(350);

    // The repeating timer fires at 100, 200 and 300 and once fires at 250. tie, armed at 0, goes
    // ahead of the repeating tick at 200 because that tick was re-armed at 100.
    EXPECT_EQ(fired.join(u' ').toStdString(), "r@100 t@200 r@200 o@250 r@300");
    EXPECT_EQ(clock.monotonicMs(), 350);
    EXPECT_EQ(clock.wallMs(), 1000350);
    EXPECT_FALSE(once->isActive());
    EXPECT_TRUE(repeating->isActive());
    // The repeating timer, re-armed at 300, is next due at 400.
    EXPECT_EQ(clock.nextDeadline(), 400);

    repeating->stop();
    clock.advance(1000);
    EXPECT_EQ(fired.size(), 5);
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST(FakeClock, WallJumpLeavesMonotonicTimeAlone)
{
    test::FakeClock clock(5000);
    clock.advance(10);
    // Setting wall time moves only wall time; later advances add on top of the new wall value.
    clock.setWallMs(1000);
    EXPECT_EQ(clock.wallMs(), 1000);
    EXPECT_EQ(clock.monotonicMs(), 10);
    clock.advance(5);
    EXPECT_EQ(clock.wallMs(), 1005);
    EXPECT_EQ(clock.now().toMSecsSinceEpoch(), 1005);
}

QCoro::Task<> tickLoop(const Clock& clock, QList<qint64>& ticks, int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        // Each sleep ends when an advance passes its deadline. One advance of 2500 therefore runs
        // two rounds, and the third stays pending until 3000.
        co_await clock.sleep(1000);
        ticks.append(clock.monotonicMs());
    }
}

TEST(FakeClock, SleepingLoopRunsEveryRoundWithinOneAdvance)
{
    test::FakeClock clock;
    QList<qint64> ticks;
    auto task = tickLoop(clock, ticks, 3);
    EXPECT_TRUE(ticks.isEmpty());
    clock.advance(2500);
    EXPECT_EQ(ticks, (QList<qint64>{1000, 2000}));
    clock.advance(500);
    EXPECT_EQ(ticks, (QList<qint64>{1000, 2000, 3000}));
    EXPECT_TRUE(task.isReady());
    // Once the last round is done, the coroutine finishes and leaves no timer armed.
    EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST(SystemClock, SleepResumesOnTheEventLoop)
{
    const Clock& clock = Clock::system();
    const qint64 before = clock.monotonicMs();
    QCoro::waitFor(clock.sleep(5));
    EXPECT_GE(clock.monotonicMs(), before);
    EXPECT_GT(clock.wallMs(), 1600000000000LL);
}

} // namespace
} // namespace tessivo
