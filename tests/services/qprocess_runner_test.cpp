/*
 * Exercises QProcessRunner against real POSIX tools. It covers a one-shot run that collects exit
 * code and output, start failures and time limits raised as ProcessException, and a started child
 * read line by line, then stopped. The last test checks that timed-out waits leave no listeners or
 * queued calls behind. Most tests drive coroutines with runTask, but the last uses its own
 * QEventLoop. The tests rely on echo, cat, false, ls, sleep and sh under /bin.
 */
#include "platform/qprocess_runner.h"
#include "support/async_test_helpers.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using tessivo::test::runTask;

namespace tessivo {
namespace {

// Adds a 10 s limit next to the input, so a stuck child fails the row instead of hanging the test.
ProcessRunOptions withInput(const QByteArray& input)
{
    ProcessRunOptions options;
    options.standardInput = input;
    options.timeLimit = 10s;
    return options;
}

TEST(QProcessRunner, RunsToTheEndWithoutAShell)
{
    QProcessRunner runner;
    struct Case {
        const char* name;
        QString program;
        QStringList arguments;
        ProcessRunOptions options;
        int exitCode;
        QByteArray output;
    };
    // The echo row proves arguments bypass a shell: spaces, $, ;, | and backticks come back
    // verbatim instead of being split or expanded. With no input given, cat sees end of input at
    // once and exits 0 with empty output.
    const std::vector<Case> cases = {
        {"arguments stay literal",
         u"/bin/echo"_s,
         {u"a b"_s, u"$HOME;ls|`id`"_s},
         {},
         0,
         "a b $HOME;ls|`id`\n"},
        {"standard input",
         u"/bin/cat"_s,
         {},
         withInput(u"中文\nline"_s.toUtf8()),
         0,
         u"中文\nline"_s.toUtf8()},
        {"input closed at once", u"/bin/cat"_s, {}, {}, 0, {}},
        {"failure status", u"/bin/false"_s, {}, {}, 1, {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const ProcessResult result = runTask(runner.run(row.program, row.arguments, row.options));
        EXPECT_FALSE(result.crashed);
        EXPECT_EQ(result.exitCode, row.exitCode);
        EXPECT_EQ(result.succeeded(), row.exitCode == 0);
        EXPECT_EQ(result.standardOutput, row.output);
    }

    // A program that starts but fails is a result, not an exception: ls exits non-zero and writes
    // to standard error.
    const ProcessResult listing =
        runTask(runner.run(u"/bin/ls"_s, {u"/nonexistent-tessivo-path"_s}));
    EXPECT_FALSE(listing.succeeded());
    EXPECT_FALSE(listing.standardError.isEmpty());
}

TEST(QProcessRunner, StartFailuresAndTimeLimitsRaise)
{
    QProcessRunner runner;
    // A missing program raises FailedToStart from run. Below, sleep 10 under a 100 ms limit raises
    // TimedOut.
    try {
        runTask(runner.run(u"/nonexistent/tool"_s, {}));
        ADD_FAILURE() << "expected a start failure";
    } catch (const ProcessException& e) {
        EXPECT_EQ(e.kind(), ProcessException::Kind::FailedToStart);
    }
    ProcessRunOptions limited;
    limited.timeLimit = 100ms;
    try {
        runTask(runner.run(u"/bin/sleep"_s, {u"10"_s}, limited));
        ADD_FAILURE() << "expected a time-out";
    } catch (const ProcessException& e) {
        EXPECT_EQ(e.kind(), ProcessException::Kind::TimedOut);
    }
    // start raises for a missing program too, rather than returning a dead process.
    EXPECT_THROW(runTask(runner.start(u"/nonexistent/tool"_s, {})), ProcessException);
}

TEST(QProcessRunner, StartedProcessTalksLineByLine)
{
    QProcessRunner runner;
    std::unique_ptr<RunningProcess> cat = runTask(runner.start(u"/bin/cat"_s, {}));
    QSignalSpy finished(cat.get(), &RunningProcess::finished);
    EXPECT_TRUE(cat->isRunning());
    EXPECT_GT(cat->processId(), 0);

    // The input mixes CRLF and LF and ends without a newline. readLine strips either terminator
    // and returns the unterminated tail once input is closed. After that it yields nullopt at end
    // of output.
    cat->writeStandardInput("first\r\nsecond\nlast");
    EXPECT_EQ(runTask(cat->readLine(5s)), std::optional<QByteArray>("first"));
    EXPECT_EQ(runTask(cat->readLine(5s)), std::optional<QByteArray>("second"));
    cat->closeStandardInput();
    EXPECT_EQ(runTask(cat->readLine(5s)), std::optional<QByteArray>("last"));
    EXPECT_EQ(runTask(cat->readLine(5s)), std::nullopt);

    // After end of output the exit is awaited; finished must have been emitted exactly once.
    const auto exit = runTask(cat->waitForExit(5s));
    ASSERT_TRUE(exit.has_value());
    EXPECT_TRUE(exit->succeeded());
    EXPECT_FALSE(cat->isRunning());
    EXPECT_EQ(finished.size(), 1);
}

TEST(QProcessRunner, StopTerminatesThenKills)
{
    QProcessRunner runner;
    std::unique_ptr<RunningProcess> sleeper = runTask(runner.start(u"/bin/sleep"_s, {u"30"_s}));
    try {
        // sleep writes nothing, so readLine signals its limit with TimedOut, unlike end of output.
        // A 10 ms waitForExit returns nullopt while the child still runs.
        runTask(sleeper->readLine(50ms));
        ADD_FAILURE() << "expected no line within the limit";
    } catch (const ProcessException& e) {
        EXPECT_EQ(e.kind(), ProcessException::Kind::TimedOut);
    }
    EXPECT_EQ(runTask(sleeper->waitForExit(10ms)), std::nullopt);
    runTask(sleeper->stop(5s));
    EXPECT_FALSE(sleeper->isRunning());

    // A child that ignores SIGTERM is killed once the grace period is over.
    std::unique_ptr<RunningProcess> stubborn = runTask(
        runner.start(u"/bin/sh"_s, {u"-c"_s, u"trap '' TERM; echo ready; exec sleep 30"_s}));
    // Waiting for "ready" ensures the trap is in place before stop. Otherwise SIGTERM could end
    // the shell early, and the kill path would go untested.
    EXPECT_EQ(runTask(stubborn->readLine(5s)), std::optional<QByteArray>("ready"));
    // The 200 ms grace expires with the child still alive, so stop must fall back to killing it.
    runTask(stubborn->stop(200ms));
    EXPECT_FALSE(stubborn->isRunning());
}

/// Counts the queued calls the loop delivers while it lives.
class QueuedCallCounter : public QObject {
public:
    // As a filter on the application object it sees events sent to every object; removal in the
    // destructor stops the counting.
    QueuedCallCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~QueuedCallCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int calls = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // MetaCall events carry queued slot and invokeMethod calls. Returning false lets every
        // event through untouched.
        calls += event->type() == QEvent::MetaCall ? 1 : 0;
        return false;
    }
};

TEST(QProcessRunner, TimedOutWaitsLeaveNothingBehind)
{
    QProcessRunner runner;
    std::unique_ptr<RunningProcess> silent = runTask(runner.start(u"/bin/cat"_s, {}));
    // The baseline on a fresh child; it is compared after the waits to show that no listener
    // leaked.
    const int listening = QProcessRunner::listenerCount(*silent);
    ASSERT_GT(listening, 0);

    // Both kinds of timed wait, as a driver polling a quiet child makes them.
    const auto waitOften = [](RunningProcess& child) -> QCoro::Task<int> {
        int timedOut = 0;
        // Each of the 5,000 rounds should time out twice: readLine throws, and the zero-length
        // waitForExit returns nullopt. That gives the expected 10,000.
        for (int i = 0; i < 5'000; ++i) {
            try {
                co_await child.readLine(1ms);
            } catch (const ProcessException&) {
                ++timedOut;
            }
            const std::optional<ProcessResult> exited = co_await child.waitForExit(0ms);
            if (!exited)
                ++timedOut;
        }
        co_return timedOut;
    };
    // A plain event loop: runTask's 10 ms polling would stretch each 1 ms wait.
    int timedOut = -1;
    QEventLoop loop;
    // Upper bound, so a hung coroutine ends the loop instead of the whole run.
    QTimer::singleShot(600s, &loop, &QEventLoop::quit);
    auto drive = [&]() -> QCoro::Task<> {
        timedOut = co_await waitOften(*silent);
        loop.quit();
    };
    auto driving = drive();
    // The task may already be done before the loop starts. A quit issued then would be lost,
    // leaving exec to run until the 600 s timer.
    if (timedOut < 0) {
        loop.exec();
    }
    EXPECT_EQ(timedOut, 10'000);
    EXPECT_EQ(QProcessRunner::listenerCount(*silent), listening);

    // The child's output and end afterwards wake nothing left over.
    QueuedCallCounter counter;
    QSignalSpy finished(silent.get(), &RunningProcess::finished);
    silent->writeStandardInput("late\n");
    silent->closeStandardInput();
    ASSERT_TRUE(finished.wait(5000));
    QCoreApplication::processEvents();
    // Fewer than 10 shows that the 10,000 earlier waits left no pending wakeups behind.
    EXPECT_LT(counter.calls, 10);
    // The line written after all those timeouts is still delivered intact.
    EXPECT_EQ(runTask(silent->readLine(1s)), std::optional<QByteArray>("late"));
    EXPECT_EQ(QProcessRunner::listenerCount(*silent), listening);
}

} // namespace
} // namespace tessivo
