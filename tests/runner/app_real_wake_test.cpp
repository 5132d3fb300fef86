// The real app with this computer's home helper resumed at launch: the
// helper gets its token only on its input, and nothing the app started
// outlives the app, however it ends.
#include "app_kit.h"

#include "models/account_session.h"
#include "platform/qsettings_preferences.h"
#include "services/tessivo_bridge_service.h"
#include "services/wake_helper_keys.h"

#include "support/test_certificates.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace tessivo::test {
using namespace Qt::StringLiterals;
namespace {

using Json = nlohmann::ordered_json;

// ---- the process table ------------------------------------------------------

struct ProcessEntry {
    pid_t parent = 0;
    char state = '?';
};

QHash<pid_t, ProcessEntry> processTable()
{
    QHash<pid_t, ProcessEntry> table;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&numeric));
        if (!numeric)
            continue;
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) S ppid ...": the name may hold spaces and parentheses.
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() < 2 || fields[0].isEmpty())
            continue;
        table.insert(pid, {static_cast<pid_t>(fields[1].toInt()), fields[0].at(0)});
    }
    return table;
}

QSet<pid_t> descendantsOf(pid_t root, const QHash<pid_t, ProcessEntry>& table)
{
    QSet<pid_t> found;
    bool grew = true;
    while (grew) {
        grew = false;
        for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
            if (!found.contains(it.key()) &&
                (it->parent == root || found.contains(it->parent))) {
                found.insert(it.key());
                grew = true;
            }
        }
    }
    return found;
}

QByteArray procFile(pid_t pid, const char* name)
{
    QFile file(u"/proc/%1/%2"_s.arg(pid).arg(QString::fromLatin1(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList argumentsOf(pid_t pid)
{
    QStringList out;
    const QByteArray line = procFile(pid, "cmdline");
    for (const QByteArray& part : line.split('\0'))
        out << QString::fromLocal8Bit(part);
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

/// The app's helper in app-run mode, once it runs.
pid_t findHelper(pid_t app)
{
    const QHash<pid_t, ProcessEntry> table = processTable();
    for (pid_t pid : descendantsOf(app, table)) {
        const QStringList args = argumentsOf(pid);
        if (args.size() >= 2 && args[0].endsWith(u"/tessivo-wake-helper"_s) &&
            args[1] == u"app-run"_s && table.value(pid).state != 'Z')
            return pid;
    }
    return 0;
}

/// Live processes the app started: those carrying its environment mark,
/// orphans included, and any seen below it while it ran. A bus the kit made
/// may start services when the app asks (the accessibility registry); they
/// are the bus's, and carry no mark.
QList<pid_t> startedByTheApp(const QByteArray& mark, const QSet<pid_t>& seen)
{
    const pid_t self = ::getpid();
    const QHash<pid_t, ProcessEntry> table = processTable();
    QList<pid_t> found;
    for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
        if (it.key() == self || it->state == 'Z')
            continue;
        if (seen.contains(it.key()) || procFile(it.key(), "environ").split('\0').contains(mark))
            found << it.key();
    }
    return found;
}

QString describe(const QList<pid_t>& pids)
{
    QStringList out;
    for (pid_t pid : pids)
        out << QString::number(pid) + u' ' + argumentsOf(pid).join(u' ');
    return out.join(u"; "_s);
}

/// Waits until `pid` is gone; a zombie handed to this copy is reaped and its
/// wait status kept.
bool waitGone(pid_t pid, int ms, std::optional<int>* status)
{
    QElapsedTimer timer;
    timer.start();
    while (true) {
        int raw = 0;
        if (::waitpid(pid, &raw, WNOHANG) == pid) {
            *status = raw;
            return true;
        }
        if (!QFileInfo::exists(u"/proc/%1"_s.arg(pid)) || processTable().value(pid).state == 'Z')
            return true;
        if (timer.elapsed() >= ms)
            return false;
        QTest::qWait(20);
    }
}

/// The X server this copy started for its app.
pid_t xServerOfThisCopy()
{
    const pid_t self = ::getpid();
    const QHash<pid_t, ProcessEntry> table = processTable();
    for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
        const QStringList args = argumentsOf(it.key());
        if (it->parent == self && !args.isEmpty() && args[0].endsWith(u"Xvfb"_s))
            return it.key();
    }
    return 0;
}

/// Where each thread of `pid` waits, for a message about a stuck process.
QString threadsOf(pid_t pid)
{
    QStringList out;
    const QStringList tasks =
        QDir(u"/proc/%1/task"_s.arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        const QString base = u"/proc/%1/task/%2/"_s.arg(pid).arg(task);
        QFile comm(base + u"comm"_s);
        QFile wchan(base + u"wchan"_s);
        comm.open(QIODevice::ReadOnly);
        wchan.open(QIODevice::ReadOnly);
        out << QString::fromUtf8(comm.readAll()).trimmed() + u'@' + QString::fromUtf8(wchan.readAll());
    }
    return out.join(u", "_s);
}

/// A process stopped on demand, until thawed or this goes out of scope.
class Frozen {
public:
    explicit Frozen(pid_t pid) : m_pid(pid) {}
    ~Frozen() { thaw(); }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;
    bool freeze()
    {
        m_frozen = m_pid > 0 && ::kill(m_pid, SIGSTOP) == 0;
        return m_frozen;
    }
    void thaw()
    {
        if (std::exchange(m_frozen, false))
            ::kill(m_pid, SIGCONT);
    }

private:
    pid_t m_pid;
    bool m_frozen = false;
};

void killByPid(pid_t pid)
{
    ::kill(pid, SIGKILL);
    std::optional<int> ignored;
    waitGone(pid, 3000, &ignored);
}

// ---- the stored state -------------------------------------------------------

/// The signed-in session through the bridge; `base` gets the API base the
/// app will derive from the stored server.
QCoro::Task<> storeSession(TessivoBridgeService& bridge, AccountSession session, QString* base)
{
    co_await bridge.saveAccountSession(session);
    const QUrl api = co_await bridge.getApiBaseUri();
    *base = api.toString();
}

/// How the app is ended, and the exit status that ending gives.
struct Ending {
    const char* name;
    /// The two second-signal endings freeze the X server first, as a desktop
    /// that stopped answering: the first signal's teardown then hangs on it,
    /// or the loop already waits on it and cannot act on the first signal.
    enum class How {
        closeWindow,
        signal,
        kill,
        secondSignalInTeardown,
        secondSignalWhileWaiting
    } how;
    int signal = 0;
    /// -1: killed (no exit status).
    int status = 0;
};

void PrintTo(const Ending& ending, std::ostream* out)
{
    *out << ending.name;
}

/// Whether the app's main thread sits in a futex wait (a reply from X, or a
/// thread it joins) for `ms` on end, not in its loop's poll.
bool mainThreadWaits(pid_t pid, int ms)
{
    QElapsedTimer held;
    QElapsedTimer limit;
    limit.start();
    while (limit.elapsed() < 5000) {
        QFile wchan(u"/proc/%1/wchan"_s.arg(pid));
        const bool waits = wchan.open(QIODevice::ReadOnly) && wchan.readAll().contains("futex");
        if (!waits)
            held.invalidate();
        else if (!held.isValid())
            held.start();
        if (held.isValid() && held.elapsed() >= ms)
            return true;
        QTest::qWait(20);
    }
    return false;
}

/// Freezes the X server, then sends the ending's signal twice: the first
/// after the loop already waits on X for a page switch (it cannot act on
/// it), or at an idle loop so that the teardown hangs on X. `ended` starts
/// at the second.
void signalTwiceOnAFrozenDesktop(RealApp& app, const Ending& ending, Frozen& display,
                                 QElapsedTimer& ended)
{
    const auto pid = static_cast<pid_t>(app.pid());
    std::optional<AccessibleNode> tab;
    for (const AccessibleNode& node : app.tree().nodes()) {
        if (node.name == u"设置"_s)
            tab = node;
    }
    ASSERT_TRUE(tab) << "the sidebar shows its settings tab";
    const qsizetype press = app.tree().actions(*tab).indexOf(u"Press"_s);
    ASSERT_GE(press, 0);
    ASSERT_TRUE(display.freeze()) << "the app's X server is stopped";
    if (ending.how == Ending::How::secondSignalWhileWaiting) {
        // Hiding the old page asks X where the pointer is.
        QDBusMessage call = QDBusMessage::createMethodCall(tab->service, tab->path,
                                                           u"org.a11y.atspi.Action"_s, u"DoAction"_s);
        call << int(press);
        app.tree().bus().asyncCall(call, 10000);
        ASSERT_TRUE(mainThreadWaits(pid, 500)) << "the loop waits on X; threads: "
                                               << threadsOf(pid).toStdString();
    }
    ASSERT_EQ(::kill(pid, ending.signal), 0);
    // A clean end takes well under a second; this one waits on X.
    ASSERT_FALSE(app.waitForExit(1500).has_value()) << "the app goes on past the first signal";
    if (ending.how == Ending::How::secondSignalInTeardown) {
        ASSERT_TRUE(mainThreadWaits(pid, 200)) << "the teardown waits on X; threads: "
                                               << threadsOf(pid).toStdString();
    }
    ended.restart();
    ASSERT_EQ(::kill(pid, ending.signal), 0);
}

class AppRealWake : public ::testing::TestWithParam<Ending> {};

TEST_P(AppRealWake, TheHelperResumesAtLaunchAndNothingOutlivesTheApp)
{
    TESSIVO_RUN_IN_CHILD_NAMESPACES(true);
    // Orphans of the app come to this copy, where they can be seen.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    const QString untrusted = trustOnlyTheTestCa();
    ASSERT_TRUE(untrusted.isEmpty()) << untrusted.toStdString();
    const QString noNetwork = addHomeNetwork();
    ASSERT_TRUE(noNetwork.isEmpty()) << noNetwork.toStdString();
    const std::optional<Json> home = listedHomeNetwork();
    ASSERT_TRUE(home) << "the helper lists vA";

    AccountServer cloud;
    const QString down = cloud.start(u"家"_s);
    ASSERT_TRUE(down.isEmpty()) << down.toStdString();
    FakeWakeService& wake = cloud.wake;
    const QString accountToken = cloud.token;
    const QString userId = cloud.userId;
    const QString agentId = wake.addAgent({{"name", "书房电脑"}});
    const QString pollPath = u"/api/wake/agents/"_s + agentId + u"/poll"_s;
    wake.script(pollPath, 204, {}, "POST");

    RealApp app;
    ASSERT_TRUE(app.problem().isEmpty()) << app.problem().toStdString();
    writeAppPreferences(app.preferencesPath(), cloud.address(), u"light"_s);
    const AccountSession session = cloud.session();
    QString base;
    ASSERT_TRUE(storeThroughBridge(app, [session, &base](TessivoBridgeService& bridge) {
        return storeSession(bridge, session, &base);
    }));
    storeHelperResume(app.preferencesPath(), base, userId, agentId, *home);

    ASSERT_TRUE(app.start());
    const auto appPid = static_cast<pid_t>(app.pid());
    pid_t helper = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (helper = findHelper(appPid)) != 0; }, 30000))
        << "the app starts its helper at launch; stderr: " << app.stderrText().toStdString();

    const QSet<pid_t> seen = descendantsOf(appPid, processTable());
    const QStringList args = argumentsOf(helper);
    ASSERT_EQ(args.size(), 4) << args.join(u' ').toStdString();
    EXPECT_EQ(args[2], u"--state"_s);
    const QString dataHome = app.environment().value(u"XDG_DATA_HOME"_s);
    EXPECT_TRUE(args[3].startsWith(dataHome + u'/')) << args[3].toStdString();
    struct stat folder {};
    ASSERT_EQ(::lstat(QFile::encodeName(args[3]).constData(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0700u);

    ASSERT_FALSE(wake.agentTokens().isEmpty()) << "the helper was re-enabled for a fresh token";
    const QByteArray commandLine = procFile(helper, "cmdline");
    const QByteArray helperEnvironment = procFile(helper, "environ");
    ASSERT_FALSE(helperEnvironment.isEmpty());
    for (const QString& token : {wake.agentTokens().last(), accountToken}) {
        EXPECT_FALSE(commandLine.contains(token.toUtf8())) << "a token on the command line";
        EXPECT_FALSE(helperEnvironment.contains(token.toUtf8())) << "a token in the environment";
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return wake.callLines().contains(u"POST "_s + pollPath); }, 15000))
        << "the helper polls; calls: " << wake.callLines().join(u", "_s).toStdString();

    const Ending& ending = GetParam();
    ASSERT_TRUE(app.waitFor(u"我的设备"_s));
    QElapsedTimer ended;
    ended.start();
    std::optional<Frozen> display;
    switch (ending.how) {
    case Ending::How::closeWindow:
        ASSERT_TRUE(app.closeWindow());
        break;
    case Ending::How::signal:
        ASSERT_EQ(::kill(appPid, ending.signal), 0);
        break;
    case Ending::How::kill:
        app.kill();
        break;
    case Ending::How::secondSignalInTeardown:
    case Ending::How::secondSignalWhileWaiting:
        display.emplace(xServerOfThisCopy());
        signalTwiceOnAFrozenDesktop(app, ending, *display, ended);
        if (HasFatalFailure())
            return;
        break;
    }
    const std::optional<int> status = app.waitForExit(5000);
    ASSERT_TRUE(status.has_value()) << "the app ends within 5 s; stderr: "
                                    << app.stderrText().toStdString()
                                    << "; its threads wait in: " << threadsOf(appPid).toStdString();
    ::testing::Test::RecordProperty("exit_ms", static_cast<int>(ended.elapsed()));
    EXPECT_EQ(*status, ending.status) << app.stderrText().toStdString();
    if (display) {
        EXPECT_EQ(app.endingSignal(), std::optional<int>(ending.signal))
            << "the second signal's default action ends it";
        display->thaw();
    }
    std::optional<int> helperStatus;
    const bool helperGone = waitGone(helper, 3000, &helperStatus);
    EXPECT_TRUE(helperGone) << "the helper is gone within 3 s";
    if (!helperGone)
        killByPid(helper);
    if (helperStatus) {
        EXPECT_TRUE(WIFEXITED(*helperStatus)) << "it ended at the end of its input, not by a signal";
    }

    QList<pid_t> left;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (left = startedByTheApp(app.environmentMark(), seen)).isEmpty(); },
                                3000))
        << "still alive: " << describe(left).toStdString();
    for (pid_t pid : left)
        killByPid(pid);
    app.stop();
    expectNoEscapedErrors(app.stderrText());
}

INSTANTIATE_TEST_SUITE_P(
    Endings, AppRealWake,
    ::testing::Values(Ending{"WindowClosed", Ending::How::closeWindow, 0, 0},
                      Ending{"Sigterm", Ending::How::signal, SIGTERM, 0},
                      Ending{"Sigint", Ending::How::signal, SIGINT, 0},
                      Ending{"Sighup", Ending::How::signal, SIGHUP, 0},
                      Ending{"Killed", Ending::How::kill, 0, -1},
                      Ending{"SecondSigintInAHungTeardown", Ending::How::secondSignalInTeardown,
                             SIGINT, -1},
                      Ending{"SecondSigtermWhileTheLoopWaitsOnX",
                             Ending::How::secondSignalWhileWaiting, SIGTERM, -1}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tessivo::test
