// The app's driver with the real helper inside the helper tests' namespace
// lab: listing, app-run to its ready line, the agent's poll, stop and the
// end of input. Needs root for the namespaces; skipped with the reason else.
#include "models/wake_state_error.h"
#include "platform/qprocess_runner.h"
#include "services/desktop_wake_agent.h"
#include "services/wake_helper_keys.h"
#include "services/wake_lab_bridge.h"
#include "support/async_test_helpers.h"

#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

/// The real runner, keeping the last child it started for the test.
class TrackingRunner : public ProcessRunner {
public:
    // Hands the call straight to the shared QProcessRunner; only started children are tracked, not
    // one-shot runs.
    QCoro::Task<ProcessResult> run(const QString& program, const QStringList& arguments,
                                   ProcessRunOptions options = {}) override
    {
        co_return co_await QProcessRunner::instance().run(program, arguments, std::move(options));
    }
    // Remembers the new child and clears the previous exit code, so each start's outcome is read
    // fresh; a crash is stored as -9 so it never equals the 0 or 1 the test expects.
    QCoro::Task<std::unique_ptr<RunningProcess>> start(const QString& program,
                                                       const QStringList& arguments,
                                                       ProcessStartOptions options = {}) override
    {
        auto child = co_await QProcessRunner::instance().start(program, arguments, std::move(options));
        last = child.get();
        exitCode.reset();
        QObject::connect(child.get(), &RunningProcess::finished,
                         [this](int code, bool crashed) { exitCode = crashed ? -9 : code; });
        co_return child;
    }

    // QPointer turns null once the child object is destroyed, so the test checks it before calling
    // closeStandardInput.
    QPointer<RunningProcess> last;
    // Empty until the last started child finishes; then its exit code, or -9 if it crashed.
    std::optional<int> exitCode;
};

// Trimming first drops the trailing newline, so last() is the final event and not an empty piece;
// an unopenable file gives an empty string.
QString lastEvent(const QString& state)
{
    QFile events(state + u"/events.jsonl"_s);
    if (!events.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QList<QByteArray> lines = events.readAll().trimmed().split('\n');
    return QString::fromUtf8(lines.last());
}

// Recursive and including hidden files; files that cannot be opened are skipped, not counted as
// holding the text.
bool anyFileHolds(const QString& folder, const QByteArray& text)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text)) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(WakeHelperLab, DriverRunsTheRealHelper)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "network namespaces need root";
    }
    WakeLabBridge lab;
    if (!lab.problem().empty()) {
        GTEST_SKIP() << lab.problem();
    }
    // Polls answer 204: the gate file never exists.
    const QString origin = QString::fromStdString(lab.startServer("gate=" + lab.directory() + "/no-jobs"));
    // An empty origin means the fake service did not start.
    ASSERT_FALSE(origin.isEmpty());
    QTemporaryDir dir;
    const QString wrapper = dir.filePath(u"tessivo-wake-helper"_s);
    ASSERT_TRUE(lab.writeHelperWrapper(wrapper.toStdString()));
    const QString support = dir.filePath(u"support"_s);
    TrackingRunner runner;
    // The ready limit is wide here: this shows the contract, not the 5 s.
    DesktopWakeAgent agent(runner, wrapper, [support] { return support; },
                           {.listing = 20s, .ready = 20s, .stopGrace = 2s}, TargetPlatform::Linux);

    // Listing runs the real helper; the lab has exactly one interface, so the list must equal that
    // one network.
    const QList<DesktopWakeNetwork> networks = runTask(agent.networks(), 30s);
    const DesktopWakeNetwork lan{u"vA"_s, u"10.88.0.1/24"_s, u"02:00:00:00:00:01"_s};
    ASSERT_EQ(networks, QList<DesktopWakeNetwork>{lan});
    EXPECT_EQ(pickHomeNetwork(networks, TargetPlatform::Linux), lan);
    // The agent starts on the selected network, so one must be chosen before start.
    agent.setSelectedNetwork(lan);

    // The lab's service knows one 64-character agent token.
    const QString token = QString::fromStdString(lab.agentToken());
    ASSERT_EQ(token.size(), 64);
    const QString base = origin + u"/tessivo/api"_s;
    // Built the way the agent names its state folder, from the API base, user and agent ids, so
    // the test can look inside it.
    const QString state = support + u"/wake-helper/"_s +
                          wake_helper_keys::stateFolderName(base, u"u-1"_s, u"agent1"_s);
    runTask(agent.start(u"agent1"_s, base, u"u-1"_s, token), 30s);
    ASSERT_TRUE(agent.status().running);

    // True on the first logged request that polls agent1 and carries the token as a bearer header.
    const auto polledWithToken = [&] {
        for (const std::string& line : lab.requestLines()) {
            const auto r = nlohmann::json::parse(line);
            if (r["path"] == "/api/wake/agents/agent1/poll" &&
                r["headers"].value("authorization", "") == "Bearer " + token.toStdString()) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor(polledWithToken, 15000));
    struct stat info {};
    // lstat does not follow a symlink, so a link in place of the folder would not pass for it; the
    // mode must be owner-only 0700.
    ASSERT_EQ(::lstat(QFile::encodeName(state).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The token must not be written anywhere in the state folder.
    EXPECT_FALSE(anyFileHolds(state, token.toUtf8()));

    // Exit code 0 shows the helper ended on SIGTERM within the 2 s grace rather than being killed.
    runTask(agent.stop(), 10s);
    EXPECT_EQ(runner.exitCode, 0) << "ended by SIGTERM within the grace";
    EXPECT_TRUE(lastEvent(state).contains(u"\"stopped\""_s)) << lastEvent(state).toStdString();

    // The end of the helper's input, as when the app ends, ends it the same way.
    runTask(agent.start(u"agent1"_s, base, u"u-1"_s, token), 30s);
    ASSERT_TRUE(agent.status().running);
    ASSERT_TRUE(runner.last);
    // Closing the helper's input without a stop request; the agent must notice the exit by itself.
    runner.last->closeStandardInput();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !agent.status().running; }, 10000));
    EXPECT_EQ(runner.exitCode, 0);
    // An exit the agent did not ask for leaves this error in the status.
    EXPECT_EQ(agent.status().error, u"助手已停止，请检查家庭网络后重新启用"_s);
    EXPECT_TRUE(lastEvent(state).contains(u"\"stopped\""_s)) << lastEvent(state).toStdString();

    // A network the lab does not have.
    agent.setSelectedNetwork(DesktopWakeNetwork{u"vZ"_s, u"10.99.0.1/24"_s, u"02:00:00:00:00:09"_s});
    // The helper exits with 1 on the unknown interface and start must throw WakeStateError;
    // reaching the next line fails the test.
    try {
        runTask(agent.start(u"agent1"_s, base, u"u-1"_s, token), 30s);
        ADD_FAILURE() << "started on a network that is not there";
    } catch (const WakeStateError& e) {
        EXPECT_EQ(e.message(), u"助手启动失败，请检查所选网络"_s);
    }
    EXPECT_EQ(runner.exitCode, 1);
    EXPECT_FALSE(agent.status().running);
}
