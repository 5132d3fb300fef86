#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tessivo {

/// A child process could not be started, or did not end within its limit.
/// A program that ran and failed is not an error: see ProcessResult.
class ProcessException : public std::runtime_error {
public:
    enum class Kind { FailedToStart, TimedOut };

    ProcessException(Kind kind, const QString& program, const QString& detail = {})
        : std::runtime_error(
              ((kind == Kind::FailedToStart ? QStringLiteral("cannot start ")
                                            : QStringLiteral("time limit passed: ")) +
               program + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail))
                  .toStdString()),
          m_kind(kind), m_program(program)
    {
    }
    Kind kind() const noexcept { return m_kind; }
    const QString& program() const noexcept { return m_program; }

private:
    Kind m_kind;
    QString m_program;
};

/// How a process that ran to its end ended, with what it wrote.
struct ProcessResult {
    int exitCode = -1;
    /// Ended by a signal; exitCode is then meaningless.
    bool crashed = false;
    QByteArray standardOutput;
    QByteArray standardError;

    bool succeeded() const { return !crashed && exitCode == 0; }
};

struct ProcessRunOptions {
    /// Written to the child's standard input, which is then closed. Without
    /// it the input is closed at once, so a child never waits on it.
    std::optional<QByteArray> standardInput;
    /// The child is killed and the run fails with Kind::TimedOut after this.
    /// None: wait as long as it takes.
    std::optional<std::chrono::milliseconds> timeLimit;
    /// Empty: the app's own working directory.
    QString workingDirectory;
};

struct ProcessStartOptions {
    QString workingDirectory;
};

/// One of a child's two output streams.
enum class ProcessChannel { StandardOutput, StandardError };

/// A child started with piped standard streams. Destroying it kills a child
/// that still runs. A wait that has ended, by its limit or not, leaves
/// nothing behind: no connection, no timer, nothing the child's later
/// output or end would run.
class RunningProcess : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~RunningProcess() override = default;

    virtual qint64 processId() const = 0;
    virtual bool isRunning() const = 0;

    /// Queues bytes for the child's standard input. Never blocks.
    virtual void writeStandardInput(const QByteArray& bytes) = 0;
    /// Closes the child's standard input once queued bytes are written.
    virtual void closeStandardInput() = 0;

    /// The next line of standard output without its line break; a last
    /// unterminated line is given as a line. None once the output has ended.
    /// Throws ProcessException(TimedOut) when no line came within the limit
    /// (the child is left running).
    virtual QCoro::Task<std::optional<QByteArray>>
    readLine(std::chrono::milliseconds timeLimit) = 0;

    /// What the child wrote to standard error so far, and not taken before.
    virtual QByteArray takeStandardError() = 0;

    /// Waits for the child to end. None when it still runs after the limit.
    virtual QCoro::Task<std::optional<ProcessResult>>
    waitForExit(std::chrono::milliseconds timeLimit) = 0;

    /// The next bytes the child wrote to `channel`, at most `maxBytes`, as
    /// soon as there are any; none once that stream has ended. Waits as long
    /// as it takes. A stream read this way is from then on not read with
    /// readLine() or takeStandardError().
    virtual QCoro::Task<std::optional<QByteArray>> readChunk(ProcessChannel channel,
                                                             qint64 maxBytes) = 0;

    /// Sends SIGKILL and returns at once; finished() follows. Nothing for a
    /// child that has ended.
    virtual void kill() = 0;

    /// SIGTERM, then SIGKILL when the child still runs after `grace`.
    /// Returns once the child has ended. Does not close standard input.
    virtual QCoro::Task<> stop(std::chrono::milliseconds grace) = 0;

Q_SIGNALS:
    /// The child ended (by itself or by stop()).
    void finished(int exitCode, bool crashed);
};

/// Starts programs by path with an argument list, never through a shell.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    /// Runs a program to its end. Throws ProcessException when it cannot be
    /// started or passes its time limit; any exit status is a result.
    /// Never blocks the event loop.
    virtual QCoro::Task<ProcessResult> run(const QString& program, const QStringList& arguments,
                                           ProcessRunOptions options = {}) = 0;

    /// Starts a program with piped standard streams. Throws
    /// ProcessException(FailedToStart) when it cannot be started.
    virtual QCoro::Task<std::unique_ptr<RunningProcess>>
    start(const QString& program, const QStringList& arguments,
          ProcessStartOptions options = {}) = 0;
};

} // namespace tessivo
