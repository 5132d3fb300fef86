#pragma once

#include "platform/process_runner.h"

#include <QList>

#include <functional>

namespace tessivo::test {

/// A process runner that starts nothing: it records each program with its
/// arguments and standard input and answers from a script.
class RecordingProcessRunner : public ProcessRunner {
public:
    struct Run {
        QString program;
        QStringList arguments;
        std::optional<QByteArray> standardInput;
    };
    /// Answers a run, or none to leave it to the next responder. Throwing
    /// (e.g. ProcessException) makes the run fail with that error.
    using Responder = std::function<std::optional<ProcessResult>(const Run& run)>;

    /// Runs nobody answers end with exit status 0 and no output.
    RecordingProcessRunner() = default;

    /// Responders added later are asked first.
    void respond(Responder responder) { m_responders.prepend(std::move(responder)); }
    /// Every run of `program` ends with `result`.
    void respond(const QString& program, ProcessResult result);
    /// Makes the child of a start, or none to leave it to the next one (and
    /// in the end to the script). Later ones are asked first.
    using StartResponder = std::function<std::unique_ptr<RunningProcess>(const Run& run)>;
    void respondToStart(StartResponder responder) { m_startResponders.prepend(std::move(responder)); }
    /// Every run of `program` fails to start.
    void failToStart(const QString& program);

    static ProcessResult exited(int exitCode, const QByteArray& standardOutput = {},
                                const QByteArray& standardError = {});

    const QList<Run>& runs() const { return m_runs; }
    void clearRuns() { m_runs.clear(); }

    QCoro::Task<ProcessResult> run(const QString& program, const QStringList& arguments,
                                   ProcessRunOptions options = {}) override;
    /// Started processes are recorded as runs too; they write nothing and end
    /// as the script says once standard input is closed or stop() is called.
    QCoro::Task<std::unique_ptr<RunningProcess>> start(const QString& program,
                                                       const QStringList& arguments,
                                                       ProcessStartOptions options = {}) override;

private:
    ProcessResult answer(const Run& run) const;

    QList<Responder> m_responders;
    QList<StartResponder> m_startResponders;
    QList<Run> m_runs;
};

} // namespace tessivo::test
