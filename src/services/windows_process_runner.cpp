#include "services/windows_process_runner.h"

#include "platform/clock.h"
#include "platform/process_runner.h"
#include "platform/qprocess_runner.h"
#include "services/wake_api_exception.h"
#include "utils/spawn.h"

#include <QCoro/QCoroSignal>
#include <QStringDecoder>

#include <exception>
#include <memory>
#include <optional>

namespace tessivo {

using namespace std::chrono_literals;

// Named, not anonymous: coroutines of this file keep its helper types
// across a suspension, and a frame compiled in a batch may not hold a
// type of an anonymous namespace.
namespace windows_runner_detail {

const QString kScriptPrologue =
    QStringLiteral("$ErrorActionPreference='Stop'; "
                   "[Console]::OutputEncoding=[System.Text.UTF8Encoding]::new($false); "
                   "$OutputEncoding=[Console]::OutputEncoding;");

constexpr qint64 kChunkBytes = 16'384;

WakeApiException argumentsFailure()
{
    return WakeApiException(QStringLiteral("process_arguments"), QStringLiteral("检测命令不正确"));
}

/// The last path segment, with either kind of separator.
QString programName(const QString& executable)
{
    const qsizetype slash = std::max(executable.lastIndexOf(u'/'), executable.lastIndexOf(u'\\'));
    return executable.mid(slash + 1);
}

/// Strict UTF-8 with one leading byte-order mark removed; none when invalid.
std::optional<QString> decodeStrict(const QByteArray& bytes)
{
    // Stateless: a sequence cut off at the end is an error, not a wait for
    // more. The initial BOM is kept by the decoder and removed here, once.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    if (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    return text;
}

/// One run's bookkeeping, shared by its readers, its timer and its stop.
struct RunState {
    std::unique_ptr<RunningProcess> process;
    QByteArray output;
    QByteArray error;
    std::exception_ptr failure;
    std::optional<WindowsProcessResult> result;
    bool killed = false;

    bool decided() const { return failure || result; }
    void fail(std::exception_ptr error)
    {
        // The first outcome wins.
        if (!decided()) {
            failure = std::move(error);
        }
    }
};

/// Waits as long as it takes for the child's end; a killed child ends promptly.
QCoro::Task<std::optional<ProcessResult>> waitForEnd(std::shared_ptr<RunState> state)
{
    if (state->process->isRunning()) {
        co_await qCoro(state->process.get(), &RunningProcess::finished);
    }
    co_return co_await state->process->waitForExit(0ms);
}

/// Kills at most once; a second request only waits for the same end.
QCoro::Task<> stopProcess(std::shared_ptr<RunState> state)
{
    if (!state->killed) {
        state->killed = true;
        state->process->kill();
    }
    co_await waitForEnd(state);
}

void failAndStop(const std::shared_ptr<RunState>& state, const WakeApiException& failure)
{
    state->fail(std::make_exception_ptr(failure));
    spawn(stopProcess(state), QStringLiteral("stop child process"));
}

QCoro::Task<> readStream(std::shared_ptr<RunState> state, ProcessChannel channel)
{
    QByteArray& buffer = channel == ProcessChannel::StandardOutput ? state->output : state->error;
    while (true) {
        std::optional<QByteArray> chunk;
        try {
            chunk = co_await state->process->readChunk(channel, kChunkBytes);
        } catch (...) {
            state->fail(std::current_exception());
            co_return;
        }
        if (!chunk) {
            co_return;
        }
        if (state->output.size() + state->error.size() + chunk->size() >
            WindowsProcessRunner::outputLimitBytes) {
            // The streams are still read to their end so the child is not
            // left blocked on a full pipe while it dies.
            failAndStop(state, WakeApiException(QStringLiteral("process_output_limit"),
                                                QStringLiteral("检测输出过大，请重试")));
            continue;
        }
        buffer.append(*chunk);
    }
}

} // namespace windows_runner_detail
using namespace windows_runner_detail;

WindowsProcessRunner::WindowsProcessRunner(ProcessRunner& starter, const Clock& clock,
                                           std::chrono::milliseconds timeLimit)
    : m_starter(starter), m_clock(clock), m_timeLimit(timeLimit)
{
}

WindowsProcessRunner::WindowsProcessRunner()
    : WindowsProcessRunner(QProcessRunner::instance(), Clock::system())
{
}

QStringList WindowsProcessRunner::rewriteArguments(const QString& executable,
                                                   const QStringList& arguments)
{
    if (programName(executable).toLower() != QStringLiteral("powershell.exe")) {
        return arguments;
    }
    const qsizetype command = arguments.indexOf(QStringLiteral("-Command"));
    if (command < 0 || command != arguments.size() - 2) {
        throw argumentsFailure();
    }
    const QString script = kScriptPrologue + u'\n' + arguments.last();
    QByteArray utf16;
    utf16.reserve(script.size() * 2);
    for (const QChar unit : script) {
        utf16.append(static_cast<char>(unit.unicode() & 0xFF));
        utf16.append(static_cast<char>(unit.unicode() >> 8));
    }
    return {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
            QStringLiteral("-EncodedCommand"), QString::fromLatin1(utf16.toBase64())};
}

QCoro::Task<WindowsProcessResult> WindowsProcessRunner::run(QString executable,
                                                            QStringList arguments)
{
    const QStringList effective = rewriteArguments(executable, arguments);
    auto state = std::make_shared<RunState>();
    state->process = co_await m_starter.start(executable, effective);

    std::unique_ptr<ClockTimer> timer = m_clock.createTimer();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &ClockTimer::timeout, [state] {
        if (!state->decided()) {
            failAndStop(state, WakeApiException(QStringLiteral("process_timeout"),
                                                QStringLiteral("检测超时，请重试")));
        }
    });
    timer->start(m_timeLimit.count());

    QCoro::Task<> output = readStream(state, ProcessChannel::StandardOutput);
    QCoro::Task<> error = readStream(state, ProcessChannel::StandardError);
    co_await std::move(output);
    co_await std::move(error);

    // The timer may still fire while the child closes; it then kills it and
    // this wait ends with the timeout as the outcome.
    const std::optional<ProcessResult> ended = co_await waitForEnd(state);
    if (!state->decided()) {
        const std::optional<QString> out = decodeStrict(state->output);
        const std::optional<QString> err = decodeStrict(state->error);
        if (!out || !err) {
            state->fail(std::make_exception_ptr(WakeApiException(
                QStringLiteral("process_encoding"), QStringLiteral("检测输出编码不正确"))));
        } else {
            state->result = WindowsProcessResult{ended ? ended->exitCode : -1, *out, *err};
        }
    }

    timer->stop();
    if (state->killed) {
        co_await stopProcess(state);
    }
    co_await waitForEnd(state);
    if (state->failure) {
        std::rethrow_exception(state->failure);
    }
    co_return *state->result;
}

} // namespace tessivo
