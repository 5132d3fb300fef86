// The helper process driver with a scripted child, the listing, the macOS
// forms through the recording runner, and a real child through QProcess.
#include "models/wake_state_error.h"
#include "platform/qprocess_runner.h"
#include "services/desktop_wake_agent.h"
#include "services/wake_agent_channel.h"
#include "services/wake_helper_keys.h"
#include "support/async_test_helpers.h"
#include "support/recording_process_runner.h"
#include "support/scripted_child.h"
#include "utils/spawn.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tessivo;
using namespace tessivo::test;

namespace {

// The exact line the agent treats as ready: every start here that must succeed prints it, and the
// real-child scripts echo the same text.
const QByteArray kReady = u"开机助手运行中。诊断保存在私有目录 events.jsonl；Ctrl+C 停止。"_s.toUtf8();
// 64 characters, all 'k'; it reappears unchanged in the config line that the helper reads from its
// input.
const QString kToken = QString(64, u'k');
// The network every makeAgent agent is given; its three fields become interface, ipv4_cidr and
// interface_hardware in the config line.
const DesktopWakeNetwork kEn0{u"en0"_s, u"192.168.1.20/24"_s, u"aa:bb:cc:00:00:01"_s};

// Prepends a /bin/sh shebang and makes the file owner-only read, write and execute, so it can be
// started directly; writing the same name again replaces the previous script, which the Listing
// test relies on.
QString writeScript(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Each start the agent asks of the recording runner is answered with a new ScriptedChild. The
// agent owns the child; the fixture keeps only a QPointer, which goes null once the child is
// destroyed, and the child's shared log, which outlives it so inputs and signals can still be
// checked afterwards.
class WakeAgentDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Start requests are answered by the callback below, so in these tests the file only needs
        // to exist at the path the agent is given.
        helper = writeScript(dir, u"tessivo-wake-helper"_s, "exit 0\n");
        // Runs on every start, so children[i] and logs[i] pair up in start order across a test.
        runner.respondToStart([this](const RecordingProcessRunner::Run&) -> std::unique_ptr<RunningProcess> {
            auto child = std::make_unique<ScriptedChild>();
            children.append(child.get());
            logs.append(child->log());
            return child;
        });
    }

    void TearDown() override
    {
        // A child still running keeps its output drains waiting on it.
        for (const QPointer<ScriptedChild>& child : children) {
            if (child)
                child->exit(0);
        }
        // Lets the event loop deliver the exits above before the fixture's runner and temporary
        // folder are destroyed.
        QTest::qWait(20);
    }

    // The support folder lies inside the temporary folder, and the lambda captures its path by
    // value. The network is preselected so start can go ahead. Linux is the default platform
    // because the MacOS path asks the runner for /bin/chmod, which only the chmod test scripts.
    std::unique_ptr<DesktopWakeAgent> makeAgent(DesktopWakeAgentLimits limits = {.listing = 5s, .ready = 5s, .stopGrace = 200ms},
                                                TargetPlatform platform = TargetPlatform::Linux)
    {
        const QString support = dir.filePath(u"support"_s);
        auto agent = std::make_unique<DesktopWakeAgent>(
            runner, helper, [support] { return support; }, limits, platform);
        agent->setSelectedNetwork(kEn0);
        return agent;
    }

    /// Starts and gives the failure text ("" on success); `during` runs
    /// once the child exists and has its input.
    QString startWith(DesktopWakeAgent& agent, const std::function<void(ScriptedChild&)>& during)
    {
        // `during` acts only on a child created by this start; if start fails before spawning
        // anything, such as with no network or a refused folder, the count does not grow and
        // `during` never runs.
        const qsizetype before = children.size();
        QObject scope; // a start that fails at once leaves no timer behind
        // A zero-delay timer fires only once runTask spins the loop, so the child already exists
        // when it runs.
        QTimer::singleShot(0, &scope, [&, before] {
            if (children.size() > before && children.last()) {
                during(*children.last());
            }
        });
        try {
            runTask(agent.start(u"agent-1"_s, u"https://127.0.0.1:8443/api/v2?x=1"_s, u"u-1"_s, kToken));
        } catch (const WakeStateError& e) {
            return e.message();
        } catch (const ProcessException&) {
            return u"no ready line"_s;
        }
        return {};
    }

    QTemporaryDir dir;
    QString helper;
    RecordingProcessRunner runner;
    QList<QPointer<ScriptedChild>> children;
    QList<std::shared_ptr<ScriptedChild::Log>> logs;
};

TEST_F(WakeAgentDriver, StartWritesTheConfigLineAndBecomesReadyOnTheReadyLine)
{
    const auto agent = makeAgent();
    // The progress line and the empty line must not count as readiness; only the exact ready line
    // does.
    EXPECT_EQ(startWith(*agent, [](ScriptedChild& c) {
                  c.printLine("checking network");
                  c.printLine("");
                  c.printLine(kReady);
              }),
              QString());
    // The state folder is support/wake-helper/ followed by a name derived from the full server
    // string, user and agent.
    const QString state = dir.filePath(u"support/wake-helper/"_s) +
                          wake_helper_keys::stateFolderName(u"https://127.0.0.1:8443/api/v2?x=1"_s,
                                                            u"u-1"_s, u"agent-1"_s);
    ASSERT_EQ(runner.runs().size(), 1);
    EXPECT_EQ(runner.runs()[0].program, helper);
    EXPECT_EQ(runner.runs()[0].arguments, (QStringList{u"app-run"_s, u"--state"_s, state}));
    // The config is one JSON object ended by a newline. Its server keeps only scheme, host and
    // port (the /api/v2?x=1 is dropped), and its keys come in this fixed order.
    EXPECT_EQ(logs[0]->input,
              R"({"server":"https://127.0.0.1:8443","agent_id":"agent-1","token":")" + kToken.toUtf8() +
                  R"(","interface":"en0","ipv4_cidr":"192.168.1.20/24","interface_hardware":"aa:bb:cc:00:00:01"})"
                  "\n");
    EXPECT_FALSE(logs[0]->inputClosed) << "the input stays open";
    // lstat does not follow links, so this checks the path itself is a directory with mode exactly
    // 0700.
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(state).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(S_ISDIR(info.st_mode));

    const WakeAgentStatus status = agent->status();
    EXPECT_TRUE(status.running);
    EXPECT_TRUE(status.ready);
    EXPECT_EQ(status.agentId, u"agent-1"_s);
    // Status keeps the server as given, path and query included, unlike the config line.
    EXPECT_EQ(status.server, u"https://127.0.0.1:8443/api/v2?x=1"_s);
    EXPECT_EQ(status.userId, u"u-1"_s);
    EXPECT_EQ(status.error, std::nullopt);

    // Ended by itself after its ready line.
    children[0]->exit(1);
    EXPECT_FALSE(agent->status().running);
    EXPECT_EQ(agent->status().error, u"助手已停止，请检查家庭网络后重新启用"_s);
}

TEST_F(WakeAgentDriver, StartFailures)
{
    // Each case acts once the child exists and expects the text startWith returns for that
    // failure.
    const struct {
        const char* name;
        std::function<void(ScriptedChild&, DesktopWakeAgent&)> during;
        QString text;
    } cases[] = {
        {"no ready line in time", [](ScriptedChild& c, DesktopWakeAgent&) { c.printLine("waiting"); },
         u"no ready line"_s},
        {"exit before the ready line", [](ScriptedChild& c, DesktopWakeAgent&) { c.exit(1); },
         u"助手启动失败，请检查所选网络"_s},
        {"stopped while starting",
         [](ScriptedChild&, DesktopWakeAgent& agent) { spawn(agent.stop(), u"stop"_s); },
         u"助手启动已取消"_s},
    };
    for (const auto& c : cases) {
        // Only the timeout case shortens the ready limit, to 150 ms; the others must end well
        // before 5 s.
        const bool waitsOut = std::string_view(c.name) == "no ready line in time";
        const auto agent = makeAgent({.listing = 2s, .ready = waitsOut ? 150ms : 5s, .stopGrace = 100ms});
        DesktopWakeAgent* raw = agent.get();
        EXPECT_EQ(startWith(*agent, [&](ScriptedChild& child) { c.during(child, *raw); }), c.text)
            << c.name;
        // A failed start reports only through its exception: status stays not running with no
        // error, and the child has been ended.
        EXPECT_FALSE(agent->status().running) << c.name;
        EXPECT_FALSE(logs.last()->running) << c.name << ": the child is gone";
        EXPECT_EQ(agent->status().error, std::nullopt) << c.name;
    }

    const auto agent = makeAgent();
    // With no network, start fails before any child or state folder is made.
    agent->setSelectedNetwork(std::nullopt);
    EXPECT_EQ(startWith(*agent, [](ScriptedChild&) {}), u"请先选择电脑所在的家庭网络"_s);
    // The channel owns the agent it is given; its prepare refuses with its own message, and no
    // resume network is offered.
    WakeAgentChannel channel(makeAgent());
    channel.agent().setSelectedNetwork(std::nullopt);
    try {
        channel.prepare();
        ADD_FAILURE() << "prepared without a network";
    } catch (const WakeStateError& e) {
        EXPECT_EQ(e.message(), u"请先选择家庭网络"_s);
    }
    EXPECT_EQ(channel.resumeNetwork(), std::nullopt);
}

TEST_F(WakeAgentDriver, StopSequenceAndLateEventsOfAnOldProcess)
{
    const auto agent = makeAgent();
    ASSERT_EQ(startWith(*agent, [](ScriptedChild& c) { c.printLine(kReady); }), QString());
    QPointer<ScriptedChild> first = children[0];
    // The generation grows with each start, and events from a child are judged against it.
    const int generation = agent->generation();

    // A second start stops the first helper: TERM, then its input closes.
    ASSERT_EQ(startWith(*agent, [](ScriptedChild& c) { c.printLine(kReady); }), QString());
    EXPECT_EQ(logs[0]->signalsSent, QStringList{u"TERM"_s});
    EXPECT_TRUE(logs[0]->inputClosed);
    EXPECT_GT(agent->generation(), generation);
    const WakeAgentStatus running = agent->status();
    ASSERT_TRUE(running.running);
    // The first child may already be destroyed once the second start has ended it, hence the
    // QPointer check.
    if (first) {
        first->printLine(kReady);
        first->exit(1);
    }
    // A late ready line and a late exit from the replaced child must leave the current status
    // untouched, error included.
    EXPECT_EQ(agent->status(), running) << "the old process changes nothing";

    // A helper that ignores SIGTERM is killed once the grace has passed.
    const auto stubborn = makeAgent();
    // Only later starts see this new response. The expected TERM-then-KILL sequence shows a child
    // built with true outlives the grace.
    runner.respondToStart([this](const RecordingProcessRunner::Run&) -> std::unique_ptr<RunningProcess> {
        auto child = std::make_unique<ScriptedChild>(true);
        children.append(child.get());
        logs.append(child->log());
        return child;
    });
    ASSERT_EQ(startWith(*stubborn, [](ScriptedChild& c) { c.printLine(kReady); }), QString());
    runTask(stubborn->stop());
    EXPECT_EQ(logs.last()->signalsSent, (QStringList{u"TERM"_s, u"KILL"_s}));
    EXPECT_TRUE(logs.last()->inputClosed);
    // After stop the status equals a default-constructed one: every field is cleared.
    EXPECT_EQ(stubborn->status(), WakeAgentStatus{});
}

// The real process runner runs each script, with the listing limited to 300 ms. The last case
// returns two entries, one with empty hardware. After the loop, the hang case's pid file shows
// whether that process was ended.
TEST_F(WakeAgentDriver, Listing)
{
    QTemporaryDir scripts;
    const QString pidFile = scripts.filePath(u"pid"_s);
    const struct {
        const char* name;
        // The hang script writes its own pid and then execs sleep, so the pid file names the
        // sleeping process itself.
        QByteArray script; // empty: no executable at all
        std::optional<QString> failure;
    } cases[] = {
        {"missing executable", {}, u"此安装包缺少 Mac 开机助手，请安装完整测试版"_s},
        {"exit 1", "echo '未完成：network_unavailable' >&2\nexit 1\n", u"无法读取家庭网络，请检查网络连接"_s},
        {"hang past the limit", "echo $$ > " + QFile::encodeName(pidFile) + "\nexec sleep 30\n",
         u"无法读取家庭网络，请检查网络连接"_s},
        {"member that is not text", R"(echo '[{"interface":"en0","ipv4_cidr":7,"interface_hardware":"x"}]')" "\n",
         u"format"_s},
        {"not an array", "echo '{}'\n", u"format"_s},
        {"listing",
         R"(echo '[{"interface":"en0","ipv4_cidr":"192.168.1.20/24","interface_hardware":"aa:bb:cc:00:00:01"},{"interface":"utun3","ipv4_cidr":"10.0.0.2/32","interface_hardware":""}]')"
         "\n",
         std::nullopt},
    };
    for (const auto& c : cases) {
        // An absent path is never written, so the agent finds no executable there.
        const QString exe = c.script.isEmpty() ? scripts.filePath(u"absent"_s)
                                               : writeScript(scripts, u"helper"_s, c.script);
        // The support folder resolver returns an empty string; the listing succeeds regardless, as
        // the last case shows.
        DesktopWakeAgent agent(QProcessRunner::instance(), exe, [] { return QString(); },
                               {.listing = 300ms, .ready = 1s, .stopGrace = 1s});
        std::optional<QString> failure;
        QList<DesktopWakeNetwork> networks;
        try {
            networks = runTask(agent.networks());
        } catch (const WakeStateError& e) {
            failure = e.message();
        } catch (const JsonFormatError&) {
            failure = u"format"_s;
        }
        EXPECT_EQ(failure, c.failure) << c.name;
        if (!failure) {
            EXPECT_EQ(networks, (QList<DesktopWakeNetwork>{
                                    kEn0, {u"utun3"_s, u"10.0.0.2/32"_s, QString()}}));
            // On MacOS, en0 wins over utun3 in this listing.
            EXPECT_EQ(pickHomeNetwork(networks, TargetPlatform::MacOS), kEn0);
        }
    }
    // The listing that overran its limit was ended.
    QFile pid(pidFile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const int hung = pid.readAll().trimmed().toInt();
    ASSERT_GT(hung, 0);
    // kill with signal 0 only probes; a nonzero result within two seconds means the overrunning
    // listing is gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::kill(hung, 0) != 0; }, 2000));
}

TEST_F(WakeAgentDriver, StateFolderOnMacOsThroughChmod)
{
    // On MacOS the state folder's mode is set by running /bin/chmod through the runner, so it is
    // recorded before the helper start.
    runner.respond(u"/bin/chmod"_s, RecordingProcessRunner::exited(0));
    const auto agent = makeAgent({}, TargetPlatform::MacOS);
    ASSERT_EQ(startWith(*agent, [](ScriptedChild& c) { c.printLine(kReady); }), QString());
    const QString state = dir.filePath(u"support/wake-helper/"_s) +
                          wake_helper_keys::stateFolderName(u"https://127.0.0.1:8443/api/v2?x=1"_s,
                                                            u"u-1"_s, u"agent-1"_s);
    ASSERT_EQ(runner.runs().size(), 2);
    EXPECT_EQ(runner.runs()[0].program, u"/bin/chmod"_s);
    EXPECT_EQ(runner.runs()[0].arguments, (QStringList{u"700"_s, state}));
    EXPECT_EQ(runner.runs()[1].arguments[0], u"app-run"_s);

    // When chmod exits 1, start refuses; the run count grows by one (the chmod) and no helper run
    // follows.
    runner.respond(u"/bin/chmod"_s, RecordingProcessRunner::exited(1));
    EXPECT_EQ(startWith(*agent, [](ScriptedChild&) {}), u"无法准备助手私有目录"_s);
    EXPECT_EQ(runner.runs().size(), 3) << "no helper is started";

    // Here: a link in place of the folder is refused.
    const auto linux = makeAgent();
    const QString linked = dir.filePath(u"support/wake-helper/"_s) +
                           wake_helper_keys::stateFolderName(u"https://127.0.0.1:8443/api/v2?x=1"_s,
                                                             u"u-1"_s, u"agent-1"_s);
    // The folder made by the MacOS starts is replaced with a symlink to the temporary folder; the
    // Linux path must refuse it.
    QDir(linked).removeRecursively();
    QFile::link(dir.path(), linked);
    EXPECT_EQ(startWith(*linux, [](ScriptedChild&) {}), u"无法准备助手私有目录"_s);
    // Built with default limits and platform, and with a resolver that returns an empty support
    // path, which start also refuses.
    const auto nowhere = std::make_unique<DesktopWakeAgent>(runner, helper, [] { return QString(); });
    nowhere->setSelectedNetwork(kEn0);
    EXPECT_EQ(startWith(*nowhere, [](ScriptedChild&) {}), u"无法准备助手私有目录"_s);
}

// The expected keys and folder names are pinned literals, so any change in how they are derived
// shows up here. The resume key is the helper key plus ".resume".
TEST(WakeHelperKeys, KeysAndFolderNamesAgainstFixedDigests)
{
    using namespace wake_helper_keys;
    EXPECT_EQ(helperKey(u"https://wake.example"_s, u"u-1"_s),
              u"tessivo.wake.helper.5ee14deae3d1305c659ccb501db453aea3754a200402202fb5fc1f945d88e064"_s);
    EXPECT_EQ(resumeKey(u"https://wake.example"_s, u"u-1"_s),
              u"tessivo.wake.helper.5ee14deae3d1305c659ccb501db453aea3754a200402202fb5fc1f945d88e064.resume"_s);
    EXPECT_EQ(stateFolderName(u"https://wake.example"_s, u"u-1"_s, u"agent-1"_s),
              u"23497575dd154ddf72f40ba032da836d66e12c073c05c2c2d0d166b21c85e2b4"_s);
    // Non-ASCII server and user text is taken as its UTF-8 bytes.
    EXPECT_EQ(helperKey(u"https://服务.example/api"_s, u"用户"_s),
              u"tessivo.wake.helper.f377c48e020abd9a38102a2220af67eaf15a0e14529325855f82a85dd1b84e7b"_s)
        << "UTF-8 of the text";

    // Builds an environment holding only the given variables.
    const auto env = [](std::initializer_list<std::pair<QString, QString>> values) {
        QProcessEnvironment e;
        for (const auto& [k, v] : values) {
            e.insert(k, v);
        }
        return e;
    };
    // On MacOS, HOME/Library/Application Support/Tessivo is used even when XDG_DATA_HOME is set.
    // On Linux an absolute XDG_DATA_HOME is used ("/data/li/" gives "/data/li/Tessivo"), a
    // relative one is ignored in favor of HOME/.local/share, and with no HOME the result is empty.
    const struct {
        TargetPlatform platform;
        QProcessEnvironment environment;
        QString folder;
    } folders[] = {
        {TargetPlatform::MacOS, env({{u"HOME"_s, u"/Users/li"_s}, {u"XDG_DATA_HOME"_s, u"/x"_s}}),
         u"/Users/li/Library/Application Support/Tessivo"_s},
        {TargetPlatform::Linux, env({{u"HOME"_s, u"/home/li"_s}}), u"/home/li/.local/share/Tessivo"_s},
        {TargetPlatform::Linux, env({{u"HOME"_s, u"/home/li"_s}, {u"XDG_DATA_HOME"_s, u"/data/li/"_s}}),
         u"/data/li/Tessivo"_s},
        {TargetPlatform::Linux, env({{u"HOME"_s, u"/home/li"_s}, {u"XDG_DATA_HOME"_s, u"rel"_s}}),
         u"/home/li/.local/share/Tessivo"_s},
        {TargetPlatform::Linux, env({}), QString()},
    };
    for (const auto& f : folders) {
        EXPECT_EQ(applicationSupportDirectory(f.platform, f.environment), f.folder);
    }
}

TEST(WakeHomeNetwork, AutomaticChoiceForBothRuleSets)
{
    // Every entry shares address and hardware, so only the interface name can decide the pick.
    const auto nets = [](QStringList names) {
        QList<DesktopWakeNetwork> out;
        for (const QString& n : names) {
            out.append({n, u"192.168.1.2/24"_s, u"aa:bb:cc:dd:ee:ff"_s});
        }
        return out;
    };
    // The table pins the choice. Names such as utun, bridge, awdl, llw, ap, vmnet, lo, docker,
    // virbr, veth, br-, tun, wg, zt and tap never win. Two equal candidates (en0 and en1, or
    // enp3s0 and wlp2s0) give no pick. lan7 loses to enp3s0 but is chosen when alone.
    const struct {
        TargetPlatform platform;
        QStringList names;
        std::optional<QString> pick;
    } cases[] = {
        {TargetPlatform::MacOS, {u"en0"_s, u"utun3"_s}, u"en0"_s},
        {TargetPlatform::MacOS, {u"en0"_s, u"en1"_s}, std::nullopt},
        {TargetPlatform::MacOS, {u"bridge100"_s}, std::nullopt},
        {TargetPlatform::MacOS, {u"awdl0"_s, u"llw0"_s, u"ap1"_s, u"en7"_s, u"vmnet8"_s}, u"en7"_s},
        {TargetPlatform::MacOS, {u"en0"_s, u"lo9"_s}, u"en0"_s},
        {TargetPlatform::MacOS, {}, std::nullopt},
        {TargetPlatform::Linux, {u"eth0"_s, u"docker0"_s}, u"eth0"_s},
        {TargetPlatform::Linux, {u"enp3s0"_s, u"wlp2s0"_s}, std::nullopt},
        {TargetPlatform::Linux, {u"wlp2s0"_s, u"virbr0"_s, u"veth12"_s, u"br-4f"_s, u"tun0"_s}, u"wlp2s0"_s},
        {TargetPlatform::Linux, {u"wg0"_s, u"zt1"_s, u"tap3"_s}, std::nullopt},
        {TargetPlatform::Linux, {u"enp3s0"_s, u"lan7"_s}, u"enp3s0"_s},
        {TargetPlatform::Linux, {u"lan7"_s}, u"lan7"_s},
    };
    for (const auto& c : cases) {
        const auto picked = pickHomeNetwork(nets(c.names), c.platform);
        EXPECT_EQ(picked ? std::optional<QString>(picked->interface) : std::nullopt, c.pick)
            << c.names.join(u',').toStdString();
    }
}

TEST(WakeHelperError, Description)
{
    // Han text passes through unchanged, even mixed with ASCII, while an ASCII code, katakana
    // alone or an empty text is wrapped in the fixed phrase.
    const struct {
        QString text;
        QString shown;
    } cases[] = {
        {u"助手已停止，请检查家庭网络后重新启用"_s, u"助手已停止，请检查家庭网络后重新启用"_s},
        {u"network_changed"_s, u"助手异常（network_changed），请重新启用"_s},
        {u"错误 code 7"_s, u"错误 code 7"_s},
        {u"エラー"_s, u"助手异常（エラー），请重新启用"_s},
        {QString(), u"助手异常（），请重新启用"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describeHelperError(c.text), c.shown) << c.text.toStdString();
    }
}

TEST(WakeAgentRealChild, HelperThatIgnoresSigtermIsKilledAfterTheGrace)
{
    QTemporaryDir dir;
    // The script ignores TERM and writes the config it read into "$3", the state folder, since the
    // arguments are app-run, --state and the folder. It writes its pid only after the ready line.
    const QString exe = writeScript(
        dir, u"helper"_s,
        "trap '' TERM\nread config\necho \"$config\" > \"$3/config-seen\"\necho 'noise'\n"
        "echo '开机助手运行中。诊断保存在私有目录 events.jsonl；Ctrl+C 停止。'\n"
        "echo $$ > \"$3/pid\"\nwhile :; do sleep 0.1; done\n");
    const QString support = dir.filePath(u"support"_s);
    DesktopWakeAgent agent(QProcessRunner::instance(), exe, [support] { return support; },
                           {.listing = 1s, .ready = 5s, .stopGrace = 300ms});
    agent.setSelectedNetwork(kEn0);
    runTask(agent.start(u"agent-1"_s, u"https://wake.example"_s, u"u-1"_s, kToken));
    ASSERT_TRUE(agent.status().running);
    const QString state = support + u"/wake-helper/"_s +
                          wake_helper_keys::stateFolderName(u"https://wake.example"_s, u"u-1"_s, u"agent-1"_s);
    // The pid file appears only after readiness and is written by the shell, so it is polled
    // rather than read at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(state + u"/pid"_s); }, 3000));
    QFile pidFile(state + u"/pid"_s);
    pidFile.open(QIODevice::ReadOnly);
    const int pid = pidFile.readAll().trimmed().toInt();
    ASSERT_GT(pid, 0);
    runTask(agent.stop());
    // stop returns only after the 300 ms grace has passed and the kill has been sent, so the probe
    // must already fail.
    EXPECT_NE(::kill(pid, 0), 0) << "killed after the grace";
    EXPECT_FALSE(agent.status().running);
}

/// The real runner, keeping a look at each child it started.
class WatchingRunner : public ProcessRunner {
public:
    QCoro::Task<ProcessResult> run(const QString& program, const QStringList& arguments,
                                   ProcessRunOptions options) override
    {
        return QProcessRunner::instance().run(program, arguments, std::move(options));
    }
    QCoro::Task<std::unique_ptr<RunningProcess>> start(const QString& program,
                                                       const QStringList& arguments,
                                                       ProcessStartOptions options) override
    {
        std::unique_ptr<RunningProcess> child =
            co_await QProcessRunner::instance().start(program, arguments, options);
        started = child.get();
        co_return child;
    }
    QPointer<RunningProcess> started;
};

/// Counts the loop's wake-ups (timers and queued calls) while it lives.
class WakeUpCounter : public QObject {
public:
    WakeUpCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~WakeUpCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int wakeUps = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        wakeUps += event->type() == QEvent::MetaCall || event->type() == QEvent::Timer ? 1 : 0;
        return false;
    }
};

} // namespace

TEST(WakeAgentRealChild, ARunningHelperThatStaysQuietCostsNothing)
{
    QTemporaryDir dir;
    // Noise on both streams around the ready line, then silence, as the
    // real helper keeps it while there is nothing to wake.
    const QString exe = writeScript(
        dir, u"helper"_s,
        "read config\necho 'noise' >&2\n"
        "echo '开机助手运行中。诊断保存在私有目录 events.jsonl；Ctrl+C 停止。'\n"
        "head -c 200000 /dev/zero >&2\necho after\nexec sleep 60\n");
    const QString support = dir.filePath(u"support"_s);
    WatchingRunner runner;
    DesktopWakeAgent agent(runner, exe, [support] { return support; },
                           {.listing = 1s, .ready = 5s, .stopGrace = 300ms});
    agent.setSelectedNetwork(kEn0);
    runTask(agent.start(u"agent-1"_s, u"https://wake.example"_s, u"u-1"_s, kToken));
    ASSERT_TRUE(agent.status().running);
    ASSERT_TRUE(runner.started);
    RunningProcess& child = *runner.started;
    // Let the drain take what came after the ready line (bounded).
    for (int i = 0; i < 50; ++i) {
        WakeUpCounter settling;
        QTest::qWait(200);
        if (settling.wakeUps == 0)
            break;
    }
    // A baseline count of listeners on the child, checked later for growth.
    const int listening = QProcessRunner::listenerCount(child);

    // With a drain that polled, each period left a wait behind and woke the
    // loop; one that sleeps on the child's signals does neither, however long.
    {
        WakeUpCounter counter;
        QTest::qWait(3000);
        // Three seconds of a quiet child must cause no timer or queued call at all.
        EXPECT_EQ(counter.wakeUps, 0);
    }
    // An unchanged count shows the drain adds no connection while it waits.
    EXPECT_EQ(QProcessRunner::listenerCount(child), listening);

    WakeUpCounter atTheEnd;
    runTask(agent.stop());
    EXPECT_FALSE(agent.status().running);
    // Stopping should need fewer than 20 wake-ups, so no waits pile up from the idle period.
    EXPECT_LT(atTheEnd.wakeUps, 20) << "the end ran leftover waits";
}
