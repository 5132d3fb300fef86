#pragma once

#include "platform/process_runner.h"

#include <QList>
#include <QPointer>
#include <QStringList>

#include <memory>

namespace tessivo::test {

/// A started child the test drives: it prints lines and ends when the test
/// says, and keeps what it was sent. The log outlives the child, so a test
/// can read it after the code under test has dropped the process.
class ScriptedChild : public RunningProcess {
    Q_OBJECT
public:
    struct Log {
        QByteArray input;
        bool inputClosed = false;
        /// "TERM" and "KILL" in the order they were sent.
        QStringList signalsSent;
        bool running = true;
    };

    /// With `ignoresTerm` a stop waits out its grace before the kill.
    explicit ScriptedChild(bool ignoresTerm = false);
    ~ScriptedChild() override;

    std::shared_ptr<Log> log() const { return m_log; }

    /// The child writes `line` (without "\n") on standard output.
    void printLine(const QByteArray& line);
    /// The child ends by itself with `exitCode`.
    void exit(int exitCode);

    qint64 processId() const override { return 4343; }
    bool isRunning() const override { return m_log->running; }
    void writeStandardInput(const QByteArray& bytes) override;
    void closeStandardInput() override;
    QCoro::Task<std::optional<QByteArray>> readLine(std::chrono::milliseconds timeLimit) override;
    QByteArray takeStandardError() override { return {}; }
    QCoro::Task<std::optional<ProcessResult>> waitForExit(std::chrono::milliseconds timeLimit) override;
    QCoro::Task<> stop(std::chrono::milliseconds grace) override;
    /// Standard output comes as the printed lines, each with its "\n";
    /// standard error is empty.
    QCoro::Task<std::optional<QByteArray>> readChunk(ProcessChannel channel,
                                                     qint64 maxBytes) override;
    void kill() override;

Q_SIGNALS:
    void activity();

private:
    void end(int exitCode, bool crashed);

    std::shared_ptr<Log> m_log = std::make_shared<Log>();
    QList<QByteArray> m_lines;
    bool m_ignoresTerm;
    int m_exitCode = 0;
    bool m_crashed = false;
};

} // namespace tessivo::test
