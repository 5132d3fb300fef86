/*
 * Re-runs the current test in a child copy of the test binary, filtered to that one test, with a
 * single environment variable set so the child can find its role through childTestRole. The parent
 * pumps its event loop while waiting and kills a child that passes the limit. It returns the
 * merged output and, only for a normal exit, the exit code.
 */
#include "support/child_test_run.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo::test {

// Empty when the variable is not set in this process.
QString childTestRole(const QString& role)
{
    return qEnvironmentVariable(role.toUtf8().constData());
}

ChildTestResult runCurrentTestInChild(QProcessEnvironment env, const QString& role,
                                      const QString& value, std::chrono::milliseconds limit)
{
    // Must be called from inside a running test, since the filter is built from its suite and
    // name.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    env.insert(role, value);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {u"--gtest_filter=%1.%2"_s.arg(QString::fromUtf8(info->test_suite_name()),
                                               QString::fromUtf8(info->name()))});
    ChildTestResult result;
    const bool finished = QTest::qWaitFor(
        [&] { return child.state() == QProcess::NotRunning; }, static_cast<int>(limit.count()));
    // The child is killed and given up to 3 s to end; the result keeps its default exit code and
    // the output opens with a note.
    if (!finished) {
        child.kill();
        child.waitForFinished(3000);
        result.output = u"child did not finish in time\n"_s;
    } else if (child.exitStatus() == QProcess::NormalExit) {
        result.exitCode = child.exitCode();
    }
    // Stdout and stderr arrive together here because the channels are merged.
    result.output += QString::fromUtf8(child.readAll());
    return result;
}

} // namespace tessivo::test
