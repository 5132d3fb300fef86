/*
 * Tests spawn, which starts a coroutine task that nobody awaits. A task runs to its end after the
 * caller drops it. An unhandled failure is printed as two debug lines. A callable passed in stays
 * alive while its task runs and is released once the task ends. A failure handler, when given,
 * receives the exception instead. The fixture collects every printed line through a
 * DebugLogCapture, and each test waits with QTest::qWaitFor so the event loop fires the timers the
 * tasks await.
 */
#include "utils/spawn.h"

#include "models/app_error.h"
#include "utils/debug_log.h"

#include <QCoro/QCoroTimer>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tessivo {
namespace {

// Suspends until the event loop fires a single-shot timer. The timer lives in the coroutine frame,
// so it stays valid across the suspension.
QCoro::Task<> pause(std::chrono::milliseconds ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

// Throws only after resuming from a suspension, so the failure reaches spawn's handling later,
// from the event loop.
QCoro::Task<int> failsAfterPause()
{
    co_await pause(5ms);
    throw std::runtime_error("socket closed");
}

// The co_return makes this a coroutine. Its throw happens on the first run of the body, and the
// test below expects the printed lines before spawn returns.
QCoro::Task<> failsAtOnce()
{
    throw std::runtime_error("bad argument");
    co_return;
}

// Each copy has its own flag, cleared when that copy is destroyed.
struct LifeProbe {
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    LifeProbe() = default;
    // A copy gets a fresh flag instead of sharing the source's. Reading a captured copy's flag
    // therefore shows whether that copy still exists, not whether the original does.
    LifeProbe(const LifeProbe&) : alive(std::make_shared<bool>(true)) {}
    ~LifeProbe() { *alive = false; }
};

class SpawnTest : public ::testing::Test {
protected:
    QStringList lines;
    // Every debug line is appended to `lines` for the fixture's whole lifetime, and the tests
    // compare against it.
    DebugLogCapture capture{[this](const QString& line) { lines << line; }};
};

TEST_F(SpawnTest, DroppedTaskRunsToCompletion)
{
    bool finished = false;
    // The flag is a parameter: a coroutine lambda's captures live in the
    // closure, which is gone once the call's full expression ends.
    spawn(
        [](bool& done) -> QCoro::Task<> {
            co_await pause(5ms);
            co_await pause(5ms);
            done = true;
        }(finished),
        u"two pauses"_s);
    // The first pause has not elapsed yet, so spawn returned without blocking on the task.
    EXPECT_FALSE(finished);
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, 5000));
    // A task that ends normally prints nothing.
    EXPECT_TRUE(lines.isEmpty());
}

TEST_F(SpawnTest, FailuresArePrintedAndStopThere)
{
    // failsAtOnce throws during spawn, so its two lines are present at once. failsAfterPause adds
    // its two only after its timer fires, which brings the total to four.
    spawn(failsAtOnce(), u"first"_s);
    spawn(failsAfterPause(), u"second"_s);
    EXPECT_EQ(lines,
              (QStringList{u"Uncaught zone error: bad argument"_s, u"  in spawned task: first"_s}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return lines.size() == 4; }, 5000));
    EXPECT_EQ(lines.mid(2), (QStringList{u"Uncaught zone error: socket closed"_s,
                                         u"  in spawned task: second"_s}));
}

TEST_F(SpawnTest, KeepsALambdaAndItsCapturesAlive)
{
    // Held through a shared_ptr and captured by copy, so the test can read the result after the
    // lambda and this scope are gone.
    auto aliveAfterPause = std::make_shared<std::optional<bool>>();
    {
        // The probe and the lambda object both die at the closing brace. The captured copy
        // survives the pause only if spawn keeps the callable itself.
        LifeProbe probe;
        spawn(
            [probe, aliveAfterPause]() -> QCoro::Task<> {
                co_await pause(5ms);
                *aliveAfterPause = *probe.alive;
            },
            u"lambda"_s);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return aliveAfterPause->has_value(); }, 5000));
    // A value of true means the captured copy still existed when the task resumed after its pause.
    EXPECT_EQ(*aliveAfterPause, std::optional<bool>(true));
}

TEST_F(SpawnTest, LetsGoOfTheCallableOnceItsTaskEnds)
{
    // The captured copy's flag, seen from outside once the callable ran.
    using Seen = std::shared_ptr<std::shared_ptr<bool>>;
    // The three endings are a normal end, an exception after a suspension, and an exception from
    // the callable before any task exists.
    enum class Ending { finishes, failsLater, throwsBeforeItsTask };
    const struct {
        const char* name;
        Ending ending;
        QStringList printed;
    } cases[] = {
        {"finishes", Ending::finishes, {}},
        {"fails after a pause",
         Ending::failsLater,
         {u"Uncaught zone error: socket closed"_s, u"  in spawned task: callable"_s}},
        {"throws before it hands back a task",
         Ending::throwsBeforeItsTask,
         {u"Uncaught zone error: bad argument"_s, u"  in spawned task: callable"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, so each case compares only its own output.
        lines.clear();
        // A printer of its own: a line repeated from the case before would be counted.
        DebugLogCapture own([this](const QString& line) { lines << line; });
        // Filled with the captured copy's flag when the callable starts. The outer pointer lets
        // the test read that flag after the probe and the callable are gone.
        const Seen seen = std::make_shared<std::shared_ptr<bool>>();
        bool ran = false;
        {
            LifeProbe probe;
            // This lambda contains no co_await or co_return, so it is an ordinary function. It
            // throws before returning a task, so spawn must catch the throw from the call itself.
            if (c.ending == Ending::throwsBeforeItsTask) {
                spawn(
                    [probe, seen, &ran]() -> QCoro::Task<> {
                        *seen = probe.alive;
                        ran = true;
                        throw std::runtime_error("bad argument");
                    },
                    u"callable"_s);
            } else {
                const bool fail = c.ending == Ending::failsLater;
                spawn(
                    [probe, seen, fail, &ran]() -> QCoro::Task<> {
                        *seen = probe.alive;
                        co_await pause(5ms);
                        ran = true;
                        if (fail) {
                            throw std::runtime_error("socket closed");
                        }
                    },
                    u"callable"_s);
            }
        }
        // Passes once the callable has run and its captured probe copy has been destroyed, which
        // shows spawn let go of the callable after the task ended.
        EXPECT_TRUE(QTest::qWaitFor([&] { return ran && !**seen; }, 5000))
            << "the callable outlived its task";
        // Each failing case prints exactly the two-line report, with the task name given to spawn.
        EXPECT_EQ(lines, c.printed);
    }
}

TEST_F(SpawnTest, AFailureWithAPlaceToBeToldGoesThere)
{
    QStringList told;
    // With a handler, the exception goes to the handler, and the log gets a single "<name> failed:
    // <text>" line instead of the two-line uncaught report.
    spawn(failsAfterPause(), u"save"_s,
          [&told](const std::exception_ptr& e) { told << exceptionText(e); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, 5000));
    EXPECT_EQ(told, QStringList{u"socket closed"_s});
    EXPECT_EQ(lines, QStringList{u"[Tessivo] save failed: socket closed"_s});

    // Telling it failed too: the last resort prints it.
    lines.clear();
    // The handler itself throws. The report still shows the task's own error ("bad argument"), not
    // the handler's, in the uncaught format and before spawn returns.
    spawn(failsAtOnce(), u"theme"_s,
          [](const std::exception_ptr&) { throw std::runtime_error("no window"); });
    EXPECT_EQ(lines,
              (QStringList{u"Uncaught zone error: bad argument"_s, u"  in spawned task: theme"_s}));
}

} // namespace
} // namespace tessivo
