#include "platform/qprocess_runner.h"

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

// Named, not anonymous: coroutines of this file keep its helper types
// across a suspension, and a frame compiled in a batch may not hold a
// type of an anonymous namespace.
namespace qprocess_runner_detail {

/// One wait of a coroutine: it resumes once, on the first of the signals it
/// watches or when its limit passes. Whichever comes first, the connections
/// and the timer go with the wait (they hang off one relay object it owns),
/// so a wait that timed out leaves nothing that a later signal could run.
class ChildWait {
public:
    explicit ChildWait(std::optional<std::chrono::milliseconds> limit)
        : m_state(std::make_unique<State>())
    {
        if (limit) {
            auto* timer = new QTimer(m_state->relay.get());
            timer->setSingleShot(true);
            timer->setInterval(*limit);
            watch(timer, &QTimer::timeout);
            timer->start();
        }
    }

    /// Queued, so the coroutine never resumes inside the sender's own
    /// signal; a child that writes and ends in one turn wakes it once.
    template <typename Sender, typename Signal> void watch(Sender* sender, Signal signal)
    {
        State* state = m_state.get();
        QObject::connect(sender, signal, state->relay.get(), [state] { state->wake(); },
                         Qt::QueuedConnection);
    }

    auto operator co_await() noexcept
    {
        struct Awaiter {
            State* state;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> handle) noexcept { state->handle = handle; }
            // Deleting the relay drops its connections, its timer and its posted calls.
            void await_resume() noexcept { state->relay.reset(); }
        };
        return Awaiter{m_state.get()};
    }

private:
    struct State {
        std::unique_ptr<QObject> relay = std::make_unique<QObject>();
        std::coroutine_handle<> handle;

        void wake()
        {
            if (handle) {
                std::exchange(handle, {}).resume();
            }
        }
    };
    std::unique_ptr<State> m_state;
};

/// QProcess with a count of what listens to it, for the leak checks.
class WatchedProcess : public QProcess {
public:
    int listenerCount() const
    {
        // receivers() takes only the string form of a signal.
        return receivers(SIGNAL(readyReadStandardOutput())) +
               receivers(SIGNAL(readyReadStandardError())) +
               receivers(SIGNAL(finished(int, QProcess::ExitStatus))) +
               receivers(SIGNAL(stateChanged(QProcess::ProcessState)));
    }
};

// Watches the end alone: the state is read first, since a child that has
// already ended sends no further signal.
QCoro::Task<bool> waitForEnd(QProcess& process, std::optional<std::chrono::milliseconds> limit)
{
    QPointer<QProcess> guard(&process);
    if (process.state() == QProcess::NotRunning) {
        co_return true;
    }
    ChildWait wait(limit);
    wait.watch(&process, &QProcess::finished);
    co_await wait;
    co_return !guard || guard->state() == QProcess::NotRunning;
}

QCoro::Task<bool> startProcess(QProcess& process, const QString& program,
                               const QStringList& arguments)
{
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Waiting for started() alone would sit out the whole limit when the
    // program cannot be started; the state tells both cases.
    process.start(QIODevice::ReadWrite);
    const QDeadlineTimer deadline(30s);
    while (process.state() == QProcess::Starting && !deadline.hasExpired()) {
        ChildWait wait(std::chrono::milliseconds(deadline.remainingTime()));
        wait.watch(&process, &QProcess::stateChanged);
        co_await wait;
    }
    co_return process.state() != QProcess::Starting&& process.error() != QProcess::FailedToStart;
}

class QProcessRunningProcess : public RunningProcess {
    Q_OBJECT
public:
    explicit QProcessRunningProcess(std::unique_ptr<WatchedProcess> process)
        : m_process(std::move(process))
    {
        m_process->setParent(nullptr);
        connect(m_process.get(), &QProcess::finished, this,
                [this](int exitCode, QProcess::ExitStatus status) {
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
    int listenerCount() const { return m_process->listenerCount(); }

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
            ChildWait wait(remaining);
            watchActivity(wait);
            co_await wait;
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
            ChildWait wait(std::nullopt);
            wait.watch(m_process.get(), channel == ProcessChannel::StandardOutput
                                            ? &QProcess::readyReadStandardOutput
                                            : &QProcess::readyReadStandardError);
            wait.watch(m_process.get(), &QProcess::finished);
            co_await wait;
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
        const bool ended = co_await waitForEnd(*m_process, grace);
        if (ended || !self) {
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

private:
    void watchActivity(ChildWait& wait)
    {
        wait.watch(m_process.get(), &QProcess::readyReadStandardOutput);
        wait.watch(m_process.get(), &QProcess::readyReadStandardError);
        wait.watch(m_process.get(), &QProcess::finished);
    }

    std::unique_ptr<WatchedProcess> m_process;
};

} // namespace qprocess_runner_detail
using namespace qprocess_runner_detail;

int QProcessRunner::listenerCount(const RunningProcess& process)
{
    const auto* ours = dynamic_cast<const QProcessRunningProcess*>(&process);
    return ours ? ours->listenerCount() : -1;
}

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
    const bool started = co_await startProcess(process, program, arguments);
    if (!started) {
        throw ProcessException(ProcessException::Kind::FailedToStart, program,
                               process.errorString());
    }
    if (options.standardInput) {
        process.write(*options.standardInput);
    }
    process.closeWriteChannel();
    const bool ended = co_await waitForEnd(process, options.timeLimit);
    if (!ended) {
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
    auto process = std::make_unique<WatchedProcess>();
    if (!options.workingDirectory.isEmpty()) {
        process->setWorkingDirectory(options.workingDirectory);
    }
    const bool started = co_await startProcess(*process, program, arguments);
    if (!started) {
        throw ProcessException(ProcessException::Kind::FailedToStart, program,
                               process->errorString());
    }
    co_return std::make_unique<QProcessRunningProcess>(std::move(process));
}

} // namespace tessivo

#include "qprocess_runner.moc"
