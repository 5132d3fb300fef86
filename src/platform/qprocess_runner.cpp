#include "platform/qprocess_runner.h"

#include <QCoro/QCoroSignal>
#include <QDeadlineTimer>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <memory>
#include <utility>

namespace tessivo {

using namespace std::chrono_literals;

namespace {

// QCoro's waitForFinished answers false for a child that has already ended,
// so the state is checked first and the signal awaited otherwise.
QCoro::Task<bool> waitForEnd(QProcess& process, std::optional<std::chrono::milliseconds> limit)
{
    if (process.state() == QProcess::NotRunning) {
        co_return true;
    }
    if (!limit) {
        co_await qCoro(&process, &QProcess::finished);
        co_return true;
    }
    const auto ended = co_await qCoro(&process, &QProcess::finished, *limit);
    co_return ended.has_value() || process.state() == QProcess::NotRunning;
}

QCoro::Task<bool> startProcess(QProcess& process, const QString& program,
                               const QStringList& arguments)
{
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // QCoro's start() waits for started() alone and so sits out its whole
    // limit when the program cannot be started; the state tells both cases.
    process.start(QIODevice::ReadWrite);
    const QDeadlineTimer deadline(30s);
    while (process.state() == QProcess::Starting && !deadline.hasExpired()) {
        co_await qCoro(&process, &QProcess::stateChanged,
                       std::chrono::milliseconds(deadline.remainingTime()));
    }
    co_return process.state() != QProcess::Starting&& process.error() != QProcess::FailedToStart;
}

class QProcessRunningProcess : public RunningProcess {
    Q_OBJECT
public:
    explicit QProcessRunningProcess(std::unique_ptr<QProcess> process)
        : m_process(std::move(process))
    {
        m_process->setParent(nullptr);
        connect(m_process.get(), &QProcess::readyReadStandardOutput, this,
                &QProcessRunningProcess::activity);
        connect(m_process.get(), &QProcess::readyReadStandardError, this,
                &QProcessRunningProcess::activity);
        connect(m_process.get(), &QProcess::finished, this,
                [this](int exitCode, QProcess::ExitStatus status) {
                    Q_EMIT activity();
                    Q_EMIT finished(exitCode, status == QProcess::CrashExit);
                });
    }

    ~QProcessRunningProcess() override
    {
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            // SIGKILL cannot be refused; this wait only reaps the child.
            m_process->waitForFinished(2000);
        }
    }

    qint64 processId() const override { return m_process->processId(); }
    bool isRunning() const override { return m_process->state() != QProcess::NotRunning; }

    void writeStandardInput(const QByteArray& bytes) override { m_process->write(bytes); }
    void closeStandardInput() override { m_process->closeWriteChannel(); }

    QCoro::Task<std::optional<QByteArray>> readLine(std::chrono::milliseconds timeLimit) override
    {
        const QDeadlineTimer deadline(timeLimit);
        // The object may be destroyed while suspended; the guard notices.
        QPointer<QProcessRunningProcess> self(this);
        while (true) {
            if (m_process->canReadLine()) {
                QByteArray line = m_process->readLine();
                while (line.endsWith('\n') || line.endsWith('\r')) {
                    line.chop(1);
                }
                co_return line;
            }
            if (m_process->state() == QProcess::NotRunning) {
                const QByteArray rest = m_process->readAllStandardOutput();
                if (rest.isEmpty()) {
                    co_return std::nullopt;
                }
                co_return rest;
            }
            const auto remaining = std::chrono::milliseconds(deadline.remainingTime());
            if (deadline.hasExpired()) {
                throw ProcessException(ProcessException::Kind::TimedOut, m_process->program(),
                                       QStringLiteral("no output line"));
            }
            // Named first: g++ 12 mishandles a temporary aggregate in co_await.
            NextActivity next = nextActivity(remaining);
            co_await next;
            if (!self) {
                co_return std::nullopt;
            }
        }
    }

    QByteArray takeStandardError() override { return m_process->readAllStandardError(); }

    QCoro::Task<std::optional<QByteArray>> readChunk(ProcessChannel channel,
                                                     qint64 maxBytes) override
    {
        QPointer<QProcessRunningProcess> self(this);
        const QProcess::ProcessChannel wanted = channel == ProcessChannel::StandardOutput
                                                    ? QProcess::StandardOutput
                                                    : QProcess::StandardError;
        while (true) {
            // readLine() reads the current channel: it is always set back.
            m_process->setReadChannel(wanted);
            const qint64 available = m_process->bytesAvailable();
            QByteArray bytes;
            if (available > 0) {
                bytes = m_process->read(std::min(available, maxBytes));
            }
            m_process->setReadChannel(QProcess::StandardOutput);
            if (!bytes.isEmpty()) {
                co_return bytes;
            }
            // Once the child has ended QProcess holds all it wrote.
            if (m_process->state() == QProcess::NotRunning) {
                co_return std::nullopt;
            }
            NextActivity next = nextActivity(std::nullopt);
            co_await next;
            if (!self) {
                co_return std::nullopt;
            }
        }
    }

    void kill() override
    {
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
        }
    }

    QCoro::Task<std::optional<ProcessResult>>
    waitForExit(std::chrono::milliseconds timeLimit) override
    {
        QPointer<QProcessRunningProcess> self(this);
        const bool ended = co_await waitForEnd(*m_process, timeLimit);
        if (!self || !ended) {
            co_return std::nullopt;
        }
        co_return resultOf(*m_process);
    }

    QCoro::Task<> stop(std::chrono::milliseconds grace) override
    {
        QPointer<QProcessRunningProcess> self(this);
        if (m_process->state() == QProcess::NotRunning) {
            co_return;
        }
        m_process->terminate();
        if (co_await waitForEnd(*m_process, grace) || !self) {
            co_return;
        }
        m_process->kill();
        co_await waitForEnd(*m_process, 5s);
    }

    static ProcessResult resultOf(QProcess& process)
    {
        ProcessResult result;
        result.crashed = process.exitStatus() == QProcess::CrashExit;
        result.exitCode = process.exitCode();
        result.standardOutput = process.readAllStandardOutput();
        result.standardError = process.readAllStandardError();
        return result;
    }

Q_SIGNALS:
    void activity();

private:
    // Resumes once, on the next activity or when `limit` passes. QCoro's
    // signal awaiter posts one resume per emission, and the child's output
    // and end often come in the same turn of the loop: a second resume of a
    // finished wait would run on a freed frame.
    struct NextActivity {
        QProcessRunningProcess* process;
        std::optional<std::chrono::milliseconds> limit;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            auto resumed = std::make_shared<bool>(false);
            const auto resume = [handle, resumed] {
                if (!std::exchange(*resumed, true)) {
                    handle.resume();
                }
            };
            connect(process, &QProcessRunningProcess::activity, process, resume,
                    static_cast<Qt::ConnectionType>(Qt::QueuedConnection |
                                                    Qt::SingleShotConnection));
            if (limit) {
                QTimer::singleShot(*limit, process, resume);
            }
        }
        void await_resume() const noexcept {}
    };
    NextActivity nextActivity(std::optional<std::chrono::milliseconds> limit)
    {
        return NextActivity{this, limit};
    }

private:
    std::unique_ptr<QProcess> m_process;
};

} // namespace

QProcessRunner& QProcessRunner::instance()
{
    static QProcessRunner runner;
    return runner;
}

QCoro::Task<ProcessResult> QProcessRunner::run(const QString& program, const QStringList& arguments,
                                               ProcessRunOptions options)
{
    QProcess process;
    if (!options.workingDirectory.isEmpty()) {
        process.setWorkingDirectory(options.workingDirectory);
    }
    if (!co_await startProcess(process, program, arguments)) {
        throw ProcessException(ProcessException::Kind::FailedToStart, program,
                               process.errorString());
    }
    if (options.standardInput) {
        process.write(*options.standardInput);
    }
    process.closeWriteChannel();
    if (!co_await waitForEnd(process, options.timeLimit)) {
        process.kill();
        co_await waitForEnd(process, 5s);
        throw ProcessException(ProcessException::Kind::TimedOut, program);
    }
    co_return QProcessRunningProcess::resultOf(process);
}

QCoro::Task<std::unique_ptr<RunningProcess>> QProcessRunner::start(const QString& program,
                                                                   const QStringList& arguments,
                                                                   ProcessStartOptions options)
{
    auto process = std::make_unique<QProcess>();
    if (!options.workingDirectory.isEmpty()) {
        process->setWorkingDirectory(options.workingDirectory);
    }
    if (!co_await startProcess(*process, program, arguments)) {
        throw ProcessException(ProcessException::Kind::FailedToStart, program,
                               process->errorString());
    }
    co_return std::make_unique<QProcessRunningProcess>(std::move(process));
}

} // namespace tessivo

#include "qprocess_runner.moc"
