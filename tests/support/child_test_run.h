#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <chrono>

namespace tessivo::test {

struct ChildTestResult {
    int exitCode = -1;
    QString output;
};

/// The value of `role` in this process's environment: set only in a child
/// run of a test (empty in the parent).
QString childTestRole(const QString& role);

/// Runs the current test again in a child copy of this program with `env`
/// and `role` = `value`. The event loop keeps running while it waits, so
/// servers of the parent answer the child. A child still running after
/// `limit` is killed.
ChildTestResult runCurrentTestInChild(QProcessEnvironment env, const QString& role,
                                      const QString& value,
                                      std::chrono::milliseconds limit = std::chrono::seconds(90));

} // namespace tessivo::test
