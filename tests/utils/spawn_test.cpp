#include "utils/spawn.h"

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

QCoro::Task<> pause(std::chrono::milliseconds ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

QCoro::Task<int> failsAfterPause()
{
    co_await pause(5ms);
    throw std::runtime_error("socket closed");
}

QCoro::Task<> failsAtOnce()
{
    throw std::runtime_error("bad argument");
    co_return;
}

// Each copy has its own flag, cleared when that copy is destroyed.
struct LifeProbe {
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    LifeProbe() = default;
    LifeProbe(const LifeProbe&) : alive(std::make_shared<bool>(true)) {}
    ~LifeProbe() { *alive = false; }
};

class SpawnTest : public ::testing::Test {
protected:
    QStringList lines;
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
    EXPECT_FALSE(finished);
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, 5000));
    EXPECT_TRUE(lines.isEmpty());
}

TEST_F(SpawnTest, FailuresArePrintedAndStopThere)
{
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
    auto aliveAfterPause = std::make_shared<std::optional<bool>>();
    {
        LifeProbe probe;
        spawn(
            [probe, aliveAfterPause]() -> QCoro::Task<> {
                co_await pause(5ms);
                *aliveAfterPause = *probe.alive;
            },
            u"lambda"_s);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return aliveAfterPause->has_value(); }, 5000));
    EXPECT_EQ(*aliveAfterPause, std::optional<bool>(true));
}

} // namespace
} // namespace tessivo
