// The checked process runner: real children through QProcess for the limits
// and decoding, the recording runner for the PowerShell form and kills.
#include "models/qt_printers.h"
#include "platform/qprocess_runner.h"
#include "services/wake_api_exception.h"
#include "services/windows_process_runner.h"

#include "support/async_test_helpers.h"
#include "support/fake_clock.h"
#include "support/recording_process_runner.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

// The real starter, counting the SIGKILLs sent and naming the last child.
class CountingStarter : public ProcessRunner {
public:
    // Shared by reference with every Counted wrapper, so it totals kills across all children this
    // starter made.
    int kills = 0;
    // The pid of the most recent child, kept so a test can probe for it after the run has
    // returned.
    qint64 lastPid = 0;

    QCoro::Task<ProcessResult> run(const QString& program, const QStringList& arguments,
                                   ProcessRunOptions options) override
    {
        co_return co_await QProcessRunner::instance().run(program, arguments, options);
    }

    QCoro::Task<std::unique_ptr<RunningProcess>> start(const QString& program,
                                                       const QStringList& arguments,
                                                       ProcessStartOptions options) override
    {
        // The pid is read before wrapping; the wrapper is what the runner receives, so its kills
        // are counted.
        auto inner = co_await QProcessRunner::instance().start(program, arguments, options);
        lastPid = inner->processId();
        co_return std::make_unique<Counted>(std::move(inner), kills);
    }

private:
    // Forwards every call to the inner child; only kill adds to the count.
    class Counted : public RunningProcess {
    public:
        Counted(std::unique_ptr<RunningProcess> inner, int& kills)
            : m_inner(std::move(inner)), m_kills(kills)
        {
            // The runner listens on the wrapper, so the inner child's finished signal is
            // re-emitted as the wrapper's own.
            connect(m_inner.get(), &RunningProcess::finished, this, &RunningProcess::finished);
        }
        qint64 processId() const override { return m_inner->processId(); }
        bool isRunning() const override { return m_inner->isRunning(); }
        void writeStandardInput(const QByteArray& bytes) override
        {
            m_inner->writeStandardInput(bytes);
        }
        void closeStandardInput() override { m_inner->closeStandardInput(); }
        QCoro::Task<std::optional<QByteArray>> readLine(std::chrono::milliseconds limit) override
        {
            return m_inner->readLine(limit);
        }
        QByteArray takeStandardError() override { return m_inner->takeStandardError(); }
        QCoro::Task<std::optional<QByteArray>> readChunk(ProcessChannel channel,
                                                         qint64 maxBytes) override
        {
            return m_inner->readChunk(channel, maxBytes);
        }
        void kill() override
        {
            ++m_kills;
            m_inner->kill();
        }
        QCoro::Task<std::optional<ProcessResult>>
        waitForExit(std::chrono::milliseconds limit) override
        {
            return m_inner->waitForExit(limit);
        }
        QCoro::Task<> stop(std::chrono::milliseconds grace) override
        {
            return m_inner->stop(grace);
        }

    private:
        std::unique_ptr<RunningProcess> m_inner;
        // Refers to the starter's counter, so a wrapper must not outlive its starter.
        int& m_kills;
    };
};

QString failureCode(QCoro::Task<WindowsProcessResult> task)
{
    const auto error = runTaskExpectingError<WakeApiException>(std::move(task), 20s);
    if (!error) {
        return u"<none>"_s;
    }
    EXPECT_EQ(error->statusCode(), 0);
    return error->code() + u' ' + error->message();
}

struct WindowsRunner : ::testing::Test {
    CountingStarter starter;
    // A 10 s limit on every run of the fixture's runner.
    WindowsProcessRunner runner{starter, Clock::system(), 10s};

    QCoro::Task<WindowsProcessResult> shell(const QString& script)
    {
        return runner.run(u"/bin/sh"_s, {u"-c"_s, script});
    }
};

TEST_F(WindowsRunner, OutputUpToTheLimitPassesAcrossBothStreams)
{
    // 40,000 + 25,536 = 65,536 bytes, written in bursts on both streams.
    const QString exact = u"head -c 40000 /dev/zero | tr '\\0' a; "
                          "head -c 25536 /dev/zero | tr '\\0' b >&2; exit 3"_s;
    // 65,536 bytes across both streams still passes: the exit code and both texts come back and
    // nothing is killed.
    const WindowsProcessResult result = runTask(shell(exact), 20s);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.standardOutput, QString(40000, u'a'));
    EXPECT_EQ(result.standardError, QString(25536, u'b'));
    EXPECT_EQ(starter.kills, 0);

    // One more byte on the error stream (65,537 in all) crosses the shared limit, so the limit
    // counts both streams together.
    const QString oneMore = u"head -c 40000 /dev/zero | tr '\\0' a; "
                            "head -c 25537 /dev/zero | tr '\\0' b >&2"_s;
    EXPECT_EQ(failureCode(shell(oneMore)), u"process_output_limit 检测输出过大，请重试"_s);
    EXPECT_EQ(starter.kills, 1);

    // A flood that would never end is cut off with one kill.
    EXPECT_EQ(failureCode(shell(u"exec cat /dev/zero"_s)),
              u"process_output_limit 检测输出过大，请重试"_s);
    // The endless stream is cut off with a single kill, taking the total to 2.
    EXPECT_EQ(starter.kills, 2);
}

TEST_F(WindowsRunner, AHangIsKilledOnceAndAwaited)
{
    // A 200 ms limit against a 30 s sleep forces the timeout.
    WindowsProcessRunner quick(starter, Clock::system(), 200ms);
    EXPECT_EQ(failureCode(quick.run(u"/bin/sh"_s, {u"-c"_s, u"echo started; exec sleep 30"_s})),
              u"process_timeout 检测超时，请重试"_s);
    EXPECT_EQ(starter.kills, 1);
    // The run came back only once the child was gone.
    ASSERT_GT(starter.lastPid, 0);
    // errno is cleared first so a stale ESRCH cannot pass; signal 0 only probes, and ESRCH means
    // the child was already reaped when the run returned.
    errno = 0;
    EXPECT_EQ(::kill(static_cast<pid_t>(starter.lastPid), 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(WindowsRunner, TextIsStrictUtf8WithoutItsByteOrderMark)
{
    struct Case {
        const char* name;
        QString script;
        std::optional<QString> output;
    };
    // A nullopt output means the case must fail as an encoding error.
    const Case cases[] = {
        {"plain", u"printf 'h\\303\\251'"_s, u"hé"_s},
        {"bom", u"printf '\\357\\273\\277ok'"_s, u"ok"_s},
        {"one bom only", u"printf '\\357\\273\\277\\357\\273\\277ok'"_s, u"\uFEFFok"_s},
        {"empty", u"true"_s, u""_s},
        {"stray byte", u"printf 'ok\\377'"_s, std::nullopt},
        {"cut sequence", u"printf 'ok\\303'"_s, std::nullopt},
        {"overlong", u"printf '\\300\\257'"_s, std::nullopt},
        {"surrogate", u"printf '\\355\\240\\200'"_s, std::nullopt},
        {"bad error stream", u"printf 'ok'; printf '\\377' >&2"_s, std::nullopt},
    };
    // "one bom only" shows a single leading mark is stripped and a second stays as U+FEFF; "bad
    // error stream" shows invalid bytes on the error stream fail the run even when the output is
    // valid.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.output) {
            EXPECT_EQ(runTask(shell(c.script), 20s).standardOutput, *c.output);
        } else {
            EXPECT_EQ(failureCode(shell(c.script)), u"process_encoding 检测输出编码不正确"_s);
        }
    }
}

TEST_F(WindowsRunner, AProgramThatCannotStartFailsAsThePlatformSays)
{
    // A start failure is the starter's ProcessException, not turned into a WakeApiException.
    EXPECT_THROW(runTask(runner.run(u"/nonexistent/tool.exe"_s, {}), 20s), ProcessException);
}

TEST(WindowsRunnerPowerShell, CommandsAreSentAsAnEncodedScript)
{
    RecordingProcessRunner recording;
    FakeClock clock;
    WindowsProcessRunner runner(recording, clock);
    // Both spellings get a scripted answer, so only argument checks can make a case fail.
    recording.script(u"powershell.exe"_s, {.standardOutput = "ok"});
    recording.script(u"C:\\Windows\\PowerShell.EXE"_s, {.standardOutput = "ok"});

    struct Case {
        QString executable;
        QStringList arguments;
        bool accepted;
    };
    // Accepted only when -Command, spelled exactly, is the last flag and is followed by exactly
    // one script argument.
    const Case cases[] = {
        {u"powershell.exe"_s, {u"-Command"_s, u"Get-Date"_s}, true},
        {u"C:\\Windows\\PowerShell.EXE"_s, {u"-NoLogo"_s, u"-Command"_s, u"Get-Date"_s}, true},
        {u"powershell.exe"_s, {u"-Command"_s}, false},
        {u"powershell.exe"_s, {u"Get-Date"_s}, false},
        {u"powershell.exe"_s, {u"-Command"_s, u"a"_s, u"b"_s}, false},
        {u"powershell.exe"_s, {u"-command"_s, u"Get-Date"_s}, false},
        {u"powershell.exe"_s, {u"-Command"_s, u"-Command"_s, u"x"_s}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        // Cleared per case so each check sees only its own run.
        recording.clearRuns();
        if (!c.accepted) {
            EXPECT_EQ(failureCode(runner.run(c.executable, c.arguments)),
                      u"process_arguments 检测命令不正确"_s);
            // A rejected call never reaches the starter.
            EXPECT_TRUE(recording.runs().isEmpty());
            continue;
        }
        EXPECT_EQ(runTask(runner.run(c.executable, c.arguments)).standardOutput, u"ok"_s);
        ASSERT_EQ(recording.runs().size(), 1);
        const QStringList sent = recording.runs().first().arguments;
        // Always four arguments, three fixed flags and the base64 script; the second case's
        // -NoLogo is not passed on.
        ASSERT_EQ(sent.size(), 4);
        EXPECT_EQ(sent.mid(0, 3),
                  (QStringList{u"-NoProfile"_s, u"-NonInteractive"_s, u"-EncodedCommand"_s}));
        const QByteArray utf16 = QByteArray::fromBase64(sent[3].toLatin1());
        ASSERT_EQ(utf16.size() % 2, 0);
        // Low byte first: decode by hand rather than trust the platform's order.
        QString script;
        // Two bytes per character, low byte first (UTF-16LE); the size check above guarantees i +
        // 1 is in range.
        for (qsizetype i = 0; i < utf16.size(); i += 2) {
            script.append(QChar(static_cast<char16_t>(static_cast<uchar>(utf16[i]) |
                                                      (static_cast<uchar>(utf16[i + 1]) << 8))));
        }
        // The sent script is a fixed prefix that makes errors stop the script and sets UTF-8
        // output, then a newline and the caller's command.
        EXPECT_EQ(script, u"$ErrorActionPreference='Stop'; "
                          "[Console]::OutputEncoding=[System.Text.UTF8Encoding]::new($false); "
                          "$OutputEncoding=[Console]::OutputEncoding;\nGet-Date"_s);
    }
    // Other programs get their arguments as they are.
    EXPECT_EQ(WindowsProcessRunner::rewriteArguments(u"cmd.exe"_s, {u"/c"_s, u"-Command"_s}),
              (QStringList{u"/c"_s, u"-Command"_s}));
    // The program name is matched case-insensitively: both spellings encode the same script to the
    // same text.
    EXPECT_EQ(WindowsProcessRunner::rewriteArguments(u"powershell.exe"_s,
                                                     {u"-Command"_s, u"Write-Output '中文'"_s})[3],
              WindowsProcessRunner::rewriteArguments(u"POWERSHELL.exe"_s,
                                                     {u"-Command"_s, u"Write-Output '中文'"_s})[3]);
}

TEST(WindowsRunnerScripted, TwoStopRequestsGiveOneKillAndTheFirstOutcomeWins)
{
    RecordingProcessRunner recording;
    FakeClock clock;
    // A fake clock, so the 15 s limit passes only when the test advances it.
    WindowsProcessRunner runner(recording, clock, 15s);

    // 18 chunks: the 17th passes the limit (a stop), the 18th too (a second stop).
    recording.script(u"flood"_s, {.standardOutput = RecordingProcessRunner::bytesOfSize(70000),
                                  .chunkSize = 4096,
                                  .endless = true});
    // However many chunks pass the limit, the run asks for only one kill.
    EXPECT_EQ(failureCode(runner.run(u"flood"_s, {})),
              u"process_output_limit 检测输出过大，请重试"_s);
    EXPECT_EQ(recording.kills(), 1);

    // A child that never ends is killed when the limit passes; a later
    // output failure does not replace the timeout.
    recording.script(u"hang"_s, {.standardOutput = "partial", .endless = true});
    // The run is started but not awaited; the short wait lets it begin before the clock jumps.
    auto task = runner.run(u"hang"_s, {});
    QTest::qWait(10);
    // Exactly the 15,000 ms limit.
    clock.advance(15'000);
    EXPECT_EQ(failureCode(std::move(task)), u"process_timeout 检测超时，请重试"_s);
    EXPECT_EQ(recording.kills(), 2);

    // A run that ends in time cancels its timer.
    recording.script(u"quick"_s, {.standardOutput = "done", .exitCode = 4});
    const WindowsProcessResult result = runTask(runner.run(u"quick"_s, {}));
    EXPECT_EQ(result, (WindowsProcessResult{4, u"done"_s, u""_s}));
    // No timers are left once the run has finished in time.
    EXPECT_EQ(clock.activeTimerCount(), 0);
    // Still 2: a run that ends on its own is never killed.
    EXPECT_EQ(recording.kills(), 2);
}

} // namespace
