#include "support/recording_process_runner.h"

#include <QCoro/QCoroSignal>

namespace tessivo::test {

namespace {

// A started child that prints the script's output as lines and ends when
// its input is closed or it is stopped.
class ScriptedProcess : public RunningProcess {
public:
    explicit ScriptedProcess(ProcessResult result) : m_result(std::move(result))
    {
        m_lines = m_result.standardOutput.split('\n');
        if (!m_lines.isEmpty() && m_lines.last().isEmpty()) {
            m_lines.removeLast();
        }
    }

    QByteArray writtenInput() const { return m_input; }

    qint64 processId() const override { return 4242; }
    bool isRunning() const override { return m_running; }
    void writeStandardInput(const QByteArray& bytes) override { m_input += bytes; }
    void closeStandardInput() override { end(); }

    QCoro::Task<std::optional<QByteArray>> readLine(std::chrono::milliseconds) override
    {
        if (m_lines.isEmpty()) {
            co_return std::nullopt;
        }
        co_return m_lines.takeFirst();
    }

    QByteArray takeStandardError() override { return std::exchange(m_result.standardError, {}); }

    QCoro::Task<std::optional<ProcessResult>> waitForExit(std::chrono::milliseconds) override
    {
        if (m_running) {
            co_return std::nullopt;
        }
        co_return m_result;
    }

    QCoro::Task<> stop(std::chrono::milliseconds) override
    {
        end();
        co_return;
    }

private:
    void end()
    {
        if (!m_running) {
            return;
        }
        m_running = false;
        Q_EMIT finished(m_result.exitCode, m_result.crashed);
    }

    ProcessResult m_result;
    QList<QByteArray> m_lines;
    QByteArray m_input;
    bool m_running = true;
};

} // namespace

void RecordingProcessRunner::respond(const QString& program, ProcessResult result)
{
    respond([program, result](const Run& run) -> std::optional<ProcessResult> {
        if (run.program != program) {
            return std::nullopt;
        }
        return result;
    });
}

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
    const Run run{program, arguments, options.standardInput};
    m_runs.append(run);
    co_return answer(run);
}

QCoro::Task<std::unique_ptr<RunningProcess>>
RecordingProcessRunner::start(const QString& program, const QStringList& arguments,
                              ProcessStartOptions)
{
    const Run run{program, arguments, std::nullopt};
    m_runs.append(run);
    for (const StartResponder& responder : m_startResponders) {
        if (auto child = responder(run)) {
            co_return child;
        }
    }
    co_return std::make_unique<ScriptedProcess>(answer(run));
}

} // namespace tessivo::test
