#pragma once

#include "platform/process_runner.h"

#include <QList>
#include <QMap>

#include <functional>
#include <memory>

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

    /// How a started child behaves for code that reads its streams in
    /// chunks and may kill it.
    struct ChildScript {
        QByteArray standardOutput = {};
        QByteArray standardError = {};
        /// Each stream is handed out in chunks of at most this many bytes,
        /// one per turn of the event loop.
        qint64 chunkSize = 4096;
        /// The child never ends by itself, only when killed or stopped.
        /// Otherwise it ends once both streams are read.
        bool endless = false;
        int exitCode = 0;
    };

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

    /// Every start of `program` gives a child that follows `script`.
    void script(const QString& program, ChildScript script);
    /// Output of a set size.
    static QByteArray bytesOfSize(qint64 size, char fill = 'x');
    /// SIGKILLs sent to started children so far (stop() is not counted).
    int kills() const { return *m_kills; }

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
    QMap<QString, ChildScript> m_scripts;
    std::shared_ptr<int> m_kills = std::make_shared<int>(0);
};

} // namespace tessivo::test
