#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>

namespace tessivo {

class Clock;
class ProcessRunner;

/// How a run of WindowsProcessRunner ended.
struct WindowsProcessResult {
    int exitCode = 0;
    QString standardOutput;
    QString standardError;

    bool operator==(const WindowsProcessResult&) const = default;
};

/// Runs one child to its end with a time limit, a limit on its output and
/// strict UTF-8 decoding; PowerShell commands are rewritten into their
/// encoded form. Failures are WakeApiException values (status 0) with the
/// codes "process_arguments", "process_timeout", "process_output_limit" and
/// "process_encoding"; a child that cannot be started fails as the starter
/// reports it. Several runs may go at once.
class WindowsProcessRunner {
public:
    static constexpr qint64 outputLimitBytes = 65'536;

    /// `starter` and `clock` must outlive the runner.
    explicit WindowsProcessRunner(ProcessRunner& starter, const Clock& clock,
                                  std::chrono::milliseconds timeLimit = std::chrono::seconds(15));
    /// The real process starter and the system clock.
    WindowsProcessRunner();

    QCoro::Task<WindowsProcessResult> run(QString executable, QStringList arguments);

    /// The four arguments that hand `command` to PowerShell as an encoded
    /// script; throws "process_arguments" unless "-Command" is the
    /// second-to-last argument. Arguments of other programs pass unchanged.
    static QStringList rewriteArguments(const QString& executable, const QStringList& arguments);

private:
    ProcessRunner& m_starter;
    const Clock& m_clock;
    std::chrono::milliseconds m_timeLimit;
};

} // namespace tessivo
