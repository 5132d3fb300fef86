/*
 * Starts the built runner under a private Xvfb display with a throwaway home and pre-written
 * preferences. It polls the display's window tree until a top-level window named "Tessivo" shows
 * up, the runner exits or 20 seconds pass, then shuts the process down. A second test checks that
 * wakeHelperPath, given the runner's folder, returns the helper's build path and that the file
 * there is executable.
 */
#include "platform/qsettings_preferences.h"
#include "providers/app_update_provider.h"
#include "services/bridge_keys.h"
#include "services/desktop_wake_agent.h"
#include "support/xvfb_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Returns xwininfo's raw tree listing for the display named in env. The output is empty if
// xwininfo is missing, fails or takes longer than the 5 second wait.
QString topLevelWindowNames(const QProcessEnvironment& env)
{
    QProcess xwininfo;
    xwininfo.setProcessEnvironment(env);
    xwininfo.start(u"xwininfo"_s, {u"-root"_s, u"-tree"_s});
    xwininfo.waitForFinished(5000);
    return QString::fromUtf8(xwininfo.readAllStandardOutput());
}

} // namespace

TEST(Runner, OpensTheTessivoWindow)
{
    tessivo::test::XvfbServer x;
    ASSERT_TRUE(x.isRunning());

    // The app hosts from launch: its own folders, every server on a closed
    // loopback port, no keyring and no update check.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = x.environment();
    env.insert(u"HOME"_s, home.path());
    env.insert(u"XDG_CONFIG_HOME"_s, home.path() + u"/config"_s);
    env.insert(u"XDG_DATA_HOME"_s, home.path() + u"/data"_s);
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + home.path() + u"/no-bus"_s);
    {
        tessivo::QSettingsPreferences prefs(home.path() + u"/config/Tessivo/preferences.ini"_s);
        prefs.setString(tessivo::bridge_keys::signalingServer, u"http://127.0.0.1:9"_s);
        prefs.setString(tessivo::bridge_keys::relayServer, u"http://127.0.0.1:9"_s);
        prefs.setBool(tessivo::AppUpdateProvider::automaticKey, false);
    }

    QProcess runner;
    runner.setProcessEnvironment(env);
    runner.setProcessChannelMode(QProcess::ForwardedChannels);
    runner.start(QStringLiteral(TESSIVO_RUNNER_PATH), {});
    ASSERT_TRUE(runner.waitForStarted(5000));

    bool found = false;
    QElapsedTimer timer;
    timer.start();
    // Polls every 100 ms and stops early if the runner exits, so a crash ends the wait at once
    // instead of after 20 seconds.
    while (!found && timer.elapsed() < 20000 && runner.state() == QProcess::Running) {
        // xwininfo prints window names in double quotes, so matching the quoted name avoids hits
        // on longer names that contain it.
        found = topLevelWindowNames(x.environment()).contains(u"\"Tessivo\""_s);
        if (!found) {
            QThread::msleep(100);
        }
    }
    // Asks the runner to stop and kills it if it is still running 3 seconds later. The result is
    // checked only after this, so the process is gone either way.
    runner.terminate();
    if (!runner.waitForFinished(3000)) {
        runner.kill();
        runner.waitForFinished(3000);
    }
    EXPECT_TRUE(found);
}

TEST(Runner, FindsTheHelperWhereTheAppLooks)
{
    const QString runnerDir = QFileInfo(QStringLiteral(TESSIVO_RUNNER_PATH)).absolutePath();
    const QString expected = QFileInfo(QStringLiteral(TESSIVO_WAKE_HELPER_PATH)).absoluteFilePath();
    EXPECT_EQ(tessivo::wakeHelperPath(runnerDir), expected);
    EXPECT_TRUE(QFileInfo(tessivo::wakeHelperPath(runnerDir)).isExecutable());
}
