/*
 * Records every run and start in m_runs and answers them without launching anything. run() asks
 * the responders, newest first, and falls back to exit status 0 with no output. start() asks the
 * start responders first, then a ChildScript registered for the program, and only then the same
 * responders. Each started child is a ScriptedProcess: from a plain result it serves its standard
 * output as lines, and from a script it hands out both streams in chunks, one per event-loop turn.
 * Every child shares the runner's kill counter through a shared_ptr, so kills() counts across all
 * children.
 */
#include "support/recording_process_runner.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QPointer>

#include <algorithm>

namespace tessivo::test {

namespace {

using namespace std::chrono_literals;

// A started child. From a plain result it prints the output as lines and
// ends when its input is closed or it is stopped; from a ChildScript it
// hands out its streams in chunks and ends as the script says.
class ScriptedProcess : public RunningProcess {
public:
    // A script replaces the exit code and both streams of `result`, which start() passes empty in
    // that case. The chunk size is clamped to at least 1, so a zero or negative chunkSize still
    // makes progress.
    ScriptedProcess(ProcessResult result, std::optional<RecordingProcessRunner::ChildScript> script,
                    std::shared_ptr<int> kills)
        : m_result(std::move(result)), m_kills(std::move(kills))
    {
        if (script) {
            m_result.exitCode = script->exitCode;
            m_result.standardOutput = script->standardOutput;
            m_result.standardError = script->standardError;
            m_chunkSize = std::max<qint64>(1, script->chunkSize);
            m_endless = script->endless;
            m_scripted = true;
        }
        // readChunk consumes these copies, so chunk reads never change the output kept in m_result
        // for waitForExit. Splitting drops the trailing empty piece, so "a\nb\n" gives the lines
        // "a" and "b", and empty output gives no lines.
        m_chunks[0] = m_result.standardOutput;
        m_chunks[1] = m_result.standardError;
        m_lines = m_result.standardOutput.split('\n');
        if (!m_lines.isEmpty() && m_lines.last().isEmpty()) {
            m_lines.removeLast();
        }
    }

    QByteArray writtenInput() const { return m_input; }

    qint64 processId() const override { return 4242; }
    bool isRunning() const override { return m_running; }
    void writeStandardInput(const QByteArray& bytes) override { m_input += bytes; }
    // Only an unscripted child ends when its input closes; a scripted one ends by draining both
    // streams, by kill() or by stop().
    void closeStandardInput() override
    {
        if (!m_scripted) {
            end();
        }
    }

    // The time limit is ignored and nothing is awaited. Once the lines are used up this returns
    // none at once, even while the child still counts as running.
    QCoro::Task<std::optional<QByteArray>> readLine(std::chrono::milliseconds) override
    {
        if (m_lines.isEmpty()) {
            co_return std::nullopt;
        }
        co_return m_lines.takeFirst();
    }

    // The error output can be taken only once; a second call gets an empty array.
    QByteArray takeStandardError() override { return std::exchange(m_result.standardError, {}); }

    QCoro::Task<std::optional<QByteArray>> readChunk(ProcessChannel channel,
                                                     qint64 maxBytes) override
    {
        // Guards the zero-length sleep below, during which the child may be destroyed or another
        // reader may empty the same buffer.
        QPointer<ScriptedProcess> self(this);
        QByteArray& pending = m_chunks[channel == ProcessChannel::StandardOutput ? 0 : 1];
        if (!pending.isEmpty()) {
            // One chunk per turn, as a pipe delivers: other work interleaves.
            co_await QCoro::sleepFor(0ms);
            if (!self || pending.isEmpty()) {
                co_return std::nullopt;
            }
            // Takes at most min(maxBytes, chunkSize) bytes. For example, 10000 bytes with
            // chunkSize 4096 and maxBytes 65536 come out as 4096, 4096 and 1808.
            const QByteArray chunk = pending.left(std::min(maxBytes, m_chunkSize));
            pending.remove(0, chunk.size());
            // If this chunk drains the last data of a finite script, finished is emitted here,
            // before the chunk reaches the caller.
            endWhenDrained();
            co_return chunk;
        }
        // On an empty channel a finite script with nothing left on either stream ends now.
        // Otherwise the read waits for finished, which comes when the other stream drains or on
        // kill or stop, and then returns none.
        endWhenDrained();
        if (m_running) {
            co_await qCoro(this, &RunningProcess::finished);
        }
        co_return std::nullopt;
    }

    void kill() override
    {
        // The count rises even when the child has already ended; the queued end() then does
        // nothing.
        ++*m_kills;
        // SIGKILL ends the child a moment later; what it wrote stays readable.
        QMetaObject::invokeMethod(this, [this] { end(); }, Qt::QueuedConnection);
    }

    // An unscripted child that is still running gives none at once, without waiting. A scripted
    // one waits up to `limit` for finished and gives none if it is still running after that.
    QCoro::Task<std::optional<ProcessResult>> waitForExit(std::chrono::milliseconds limit) override
    {
        QPointer<ScriptedProcess> self(this);
        if (m_running && m_scripted) {
            co_await qCoro(this, &RunningProcess::finished, limit);
        }
        if (!self || m_running) {
            co_return std::nullopt;
        }
        co_return m_result;
    }

    // Ends at once whatever the grace, and is not counted in kills().
    QCoro::Task<> stop(std::chrono::milliseconds) override
    {
        end();
        co_return;
    }

private:
    void endWhenDrained()
    {
        if (m_scripted && !m_endless && m_chunks[0].isEmpty() && m_chunks[1].isEmpty()) {
            end();
        }
    }

    // Ends only once, so finished is emitted at most one time per child.
    void end()
    {
        if (!m_running) {
            return;
        }
        m_running = false;
        Q_EMIT finished(m_result.exitCode, m_result.crashed);
    }

    ProcessResult m_result;
    std::shared_ptr<int> m_kills;
    QByteArray m_chunks[2];
    qint64 m_chunkSize = 4096;
    bool m_endless = false;
    bool m_scripted = false;
    QList<QByteArray> m_lines;
    QByteArray m_input;
    bool m_running = true;
};

} // namespace

// Adds a responder that matches the program name exactly and answers with a copy of `result`.
void RecordingProcessRunner::respond(const QString& program, ProcessResult result)
{
    respond([program, result](const Run& run) -> std::optional<ProcessResult> {
        if (run.program != program) {
            return std::nullopt;
        }
        return result;
    });
}

// The throw comes from inside answer(), so it leaves run() or start() and reaches whoever awaits
// that task; the run has already been recorded by then.
void RecordingProcessRunner::failToStart(const QString& program)
{
    respond([program](const Run& run) -> std::optional<ProcessResult> {
        if (run.program != program) {
            return std::nullopt;
        }
        throw ProcessException(ProcessException::Kind::FailedToStart, program,
                               QStringLiteral("No such file or directory"));
    });
}

ProcessResult RecordingProcessRunner::exited(int exitCode, const QByteArray& standardOutput,
                                             const QByteArray& standardError)
{
    ProcessResult result;
    result.exitCode = exitCode;
    result.standardOutput = standardOutput;
    result.standardError = standardError;
    return result;
}

// The first responder that gives a value wins. Because respond() prepends, the most recently added
// responder is asked first.
ProcessResult RecordingProcessRunner::answer(const Run& run) const
{
    for (const Responder& responder : m_responders) {
        if (auto result = responder(run)) {
            return *result;
        }
    }
    return exited(0);
}

QCoro::Task<ProcessResult> RecordingProcessRunner::run(const QString& program,
                                                       const QStringList& arguments,
                                                       ProcessRunOptions options)
{
    // The run is recorded before answering, so it appears in runs() even when a responder throws.
    const Run run{program, arguments, options.standardInput};
    m_runs.append(run);
    co_return answer(run);
}

QCoro::Task<std::unique_ptr<RunningProcess>>
RecordingProcessRunner::start(const QString& program, const QStringList& arguments,
                              ProcessStartOptions)
{
    // A start records no standard input, since input is written to the child later.
    const Run run{program, arguments, std::nullopt};
    m_runs.append(run);
    for (const StartResponder& responder : m_startResponders) {
        if (auto child = responder(run)) {
            co_return child;
        }
    }
    std::optional<ChildScript> script;
    if (const auto found = m_scripts.constFind(program); found != m_scripts.constEnd()) {
        script = *found;
    }
    // A scripted program never reaches the responders; its whole behaviour comes from the
    // ChildScript.
    ProcessResult result = script ? ProcessResult{} : answer(run);
    co_return std::make_unique<ScriptedProcess>(std::move(result), std::move(script), m_kills);
}

void RecordingProcessRunner::script(const QString& program, ChildScript script)
{
    m_scripts.insert(program, std::move(script));
}

// Makes `size` copies of `fill`, for example to test output limits.
QByteArray RecordingProcessRunner::bytesOfSize(qint64 size, char fill)
{
    return QByteArray(static_cast<qsizetype>(size), fill);
}

} // namespace tessivo::test
