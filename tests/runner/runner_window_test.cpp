#include "app/app_entry.h"
#include "support/xvfb_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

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

    QProcess runner;
    runner.setProcessEnvironment(x.environment());
    runner.setProcessChannelMode(QProcess::ForwardedChannels);
    runner.start(QStringLiteral(TESSIVO_RUNNER_PATH), {});
    ASSERT_TRUE(runner.waitForStarted(5000));

    bool found = false;
    QElapsedTimer timer;
    timer.start();
    while (!found && timer.elapsed() < 20000 && runner.state() == QProcess::Running) {
        found = topLevelWindowNames(x.environment()).contains(u"\"Tessivo\""_s);
        if (!found) {
            QThread::msleep(100);
        }
    }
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
