/*
 * Runs the wake helper as a child process through a ProcessRunner. networks() runs it once in
 * listing mode and parses a JSON array of networks. start() stops any previous helper, prepares a
 * private state folder, launches app-run mode, writes one JSON config line to the helper's input
 * and waits for a line beginning with readyPrefix. A generation counter, raised by every stop(),
 * is captured by each start() and rechecked after every suspension, so a stop() or a newer start()
 * in between cancels the older one. After the ready line, two drain tasks keep reading the
 * helper's outputs, and processEnded() turns an exit nobody asked for into an error that status()
 * reports.
 */
#include "services/desktop_wake_agent.h"

#include "models/wake_state_error.h"
#include "platform/process_runner.h"
#include "services/wake_helper_keys.h"
#include "utils/spawn.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tessivo {

namespace {

const QString cancelledText = u"助手启动已取消"_s;
const QString stoppedText = u"助手已停止，请检查家庭网络后重新启用"_s;

/// Lets go of a child from a later turn of the loop, never from inside one
/// of its own signals.
void retire(std::shared_ptr<RunningProcess> process)
{
    if (process) {
        // The lambda's copy of the shared pointer keeps the child alive until the zero-delay timer
        // fires on a later loop turn, so the last reference is never dropped while the child is
        // still emitting a signal.
        QTimer::singleShot(0, [process] {});
    }
}

/// The helper refuses a "server" with a path: it gets the origin of the
/// address the app itself calls.
QString originOf(const QString& server)
{
    return QUrl(server)
        .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                  QUrl::RemoveFragment)
        .toString(QUrl::FullyEncoded);
}

/// Made with its parents, ours, a real folder (not a link) and 0700.
bool makePrivateFolder(const QString& directory)
{
    if (!QDir().mkpath(directory)) {
        return false;
    }
    const QByteArray path = QFile::encodeName(directory);
    // lstat does not follow a symbolic link, so a link, a non-folder or a folder owned by another
    // user fails here before chmod touches it.
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid()) {
        return false;
    }
    // Owner-only access is set explicitly because mkpath leaves the mode to the process defaults.
    return ::chmod(path.constData(), 0700) == 0;
}

} // namespace

DesktopWakeAgent::DesktopWakeAgent(ProcessRunner& runner, QString executable,
                                   SupportDirectory supportDirectory, DesktopWakeAgentLimits limits,
                                   TargetPlatform platform, QObject* parent)
    : QObject(parent), m_runner(runner), m_executable(std::move(executable)),
      m_supportDirectory(std::move(supportDirectory)), m_limits(limits), m_platform(platform)
{
    // Storing the fallback keeps the member set even when the caller passes no function.
    if (!m_supportDirectory) {
        m_supportDirectory = [] { return wake_helper_keys::applicationSupportDirectory(); };
    }
}

QString wakeHelperPath(const QString& runnerDir)
{
    // cleanPath folds the "..", so a runner folder /A/Contents/MacOS gives
    // /A/Contents/Helpers/tessivo-wake-helper.
    return QDir::cleanPath(runnerDir + u"/../Helpers/tessivo-wake-helper"_s);
}

QString DesktopWakeAgent::defaultExecutable()
{
    return wakeHelperPath(QCoreApplication::applicationDirPath());
}

DesktopWakeAgent::~DesktopWakeAgent()
{
    // Only at the app's end: the helper ends by itself at the end of its
    // input, so it never outlives the app and is not killed mid-step.
    if (m_process) {
        // Disconnecting first keeps finished from reaching processEnded on an agent being
        // destroyed; closing the input is what lets the helper exit by itself.
        m_process->disconnect(this);
        m_process->closeStandardInput();
    }
}

QCoro::Task<QList<DesktopWakeNetwork>> DesktopWakeAgent::networks()
{
    // A missing helper is reported before any process is launched.
    if (!QFileInfo(m_executable).isFile()) {
        throw WakeStateError(u"此安装包缺少 Mac 开机助手，请安装完整测试版"_s);
    }
    // A launch exception and an unsuccessful result both end in this same error text.
    const WakeStateError unreadable(u"无法读取家庭网络，请检查网络连接"_s);
    ProcessRunOptions options;
    // A listing that overruns its limit is ended by the runner.
    options.timeLimit = m_limits.listing;
    ProcessResult result;
    try {
        QStringList arguments;
        arguments << u"app-networks"_s;
        result = co_await m_runner.run(m_executable, arguments, options);
    } catch (const ProcessException&) {
        throw unreadable;
    }
    if (!result.succeeded()) {
        throw unreadable;
    }
    // requireArray rejects anything but an array; fromJson then checks each element in the
    // helper's order.
    const Json listing = json::parse(result.standardOutput);
    json::requireArray(listing, "家庭网络");
    QList<DesktopWakeNetwork> out;
    for (const Json& item : listing) {
        out.append(DesktopWakeNetwork::fromJson(item));
    }
    co_return out;
}

QString DesktopWakeAgent::stateDirectory(const QString& server, const QString& userId,
                                         const QString& agentId) const
{
    // An unset or empty support folder gives an empty path, which prepareStateDirectory refuses.
    const QString support = m_supportDirectory ? m_supportDirectory() : QString();
    if (support.isEmpty()) {
        return {};
    }
    return support + u"/wake-helper/"_s +
           wake_helper_keys::stateFolderName(server, userId, agentId);
}

QCoro::Task<bool> DesktopWakeAgent::prepareStateDirectory(QString directory)
{
    if (directory.isEmpty()) {
        co_return false;
    }
    // Off macOS the folder is created and tightened by system calls; on macOS mkpath is followed
    // by running /bin/chmod 700.
    if (m_platform != TargetPlatform::MacOS) {
        co_return makePrivateFolder(directory);
    }
    if (!QDir().mkpath(directory)) {
        co_return false;
    }
    try {
        QStringList arguments;
        arguments << u"700"_s << directory;
        const ProcessResult result = co_await m_runner.run(u"/bin/chmod"_s, arguments);
        co_return result.succeeded();
    } catch (const ProcessException&) {
        co_return false;
    }
}

QCoro::Task<> DesktopWakeAgent::start(QString agentId, QString server, QString userId, QString token)
{
    // Checked before stop(), so a start without a selected network leaves any running helper
    // untouched.
    if (!m_selectedNetwork) {
        throw WakeStateError(u"请先选择电脑所在的家庭网络"_s);
    }
    QPointer<DesktopWakeAgent> self(this);
    // stop() suspends, and the agent may be destroyed meanwhile; the QPointer lets the coroutine
    // end without touching members.
    co_await stop();
    if (!self) {
        co_return;
    }
    // Captured after stop() raised the counter; any later stop() or start() changes m_generation
    // and marks this start as cancelled.
    const int generation = m_generation;
    // Copied so a change of selection during the awaits below does not alter this launch.
    const DesktopWakeNetwork network = *m_selectedNetwork;
    const QString directory = stateDirectory(server, userId, agentId);
    if (m_generation != generation) {
        throw WakeStateError(cancelledText);
    }
    const bool prepared = co_await prepareStateDirectory(directory);
    if (!self) {
        co_return;
    }
    if (!prepared || m_generation != generation) {
        throw WakeStateError(u"无法准备助手私有目录"_s);
    }

    QStringList arguments;
    arguments << u"app-run"_s << u"--state"_s << directory;
    std::unique_ptr<RunningProcess> process = co_await m_runner.start(m_executable, arguments);
    // A process launched for a cancelled run is stopped with no grace before the cancellation is
    // thrown.
    if (!self || m_generation != generation) {
        if (process) {
            co_await process->stop(0ms);
        }
        throw WakeStateError(cancelledText);
    }
    // Shared ownership lets the readers in awaitReady and drain keep the child alive after
    // m_process lets go of it.
    std::shared_ptr<RunningProcess> child = std::move(process);
    m_process = child;
    m_server = server;
    m_userId = userId;
    m_agentId = agentId;
    m_error.reset();
    // The raw pointer and generation let processEnded ignore the exit of a child that has since
    // been replaced.
    connect(child.get(), &RunningProcess::finished, this,
            [this, raw = child.get(), generation] { processEnded(raw, generation); });

    Json config = Json::object();
    // The token goes into this one input line only; it is not stored on the agent.
    config["server"] = json::toStd(originOf(server));
    config["agent_id"] = json::toStd(agentId);
    config["token"] = json::toStd(token);
    const Json networkConfig = network.config();
    // Network members are merged into the same object and would overwrite a same-named key set
    // above.
    for (auto it = networkConfig.begin(); it != networkConfig.end(); ++it) {
        config[it.key()] = it.value();
    }
    child->writeStandardInput((json::dump(config) + u'\n').toUtf8());

    // The error is held instead of handled in the catch because co_await cannot appear inside a
    // handler; stop() runs only if no newer start or stop has taken over, and the original error
    // is rethrown.
    std::exception_ptr failure;
    try {
        co_await awaitReady(child, generation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self && m_generation == generation) {
            co_await stop();
        }
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> DesktopWakeAgent::awaitReady(std::shared_ptr<RunningProcess> child, int generation)
{
    QPointer<DesktopWakeAgent> self(this);
    const QDeadlineTimer deadline(m_limits.ready);
    while (true) {
        // Each read gets only what is left of one overall deadline: with 5000 ms and a first
        // non-ready line after 1200 ms, the next read may wait 3800 ms.
        const auto remaining = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
        std::optional<QByteArray> line;
        try {
            line = co_await child->readLine(remaining);
        } catch (const ProcessException&) {
            // No ready line in time: the caller shows its generic text.
            throw;
        }
        // Checked before the line is used, since the agent may be gone or restarted while the read
        // was suspended.
        if (!self || m_generation != generation) {
            throw WakeStateError(cancelledText);
        }
        // No line means the helper's output ended before it reported ready.
        if (!line) {
            throw WakeStateError(u"助手启动失败，请检查所选网络"_s);
        }
        child->takeStandardError();
        // Any other line is skipped and the loop reads again within the same deadline.
        if (QString::fromUtf8(*line).startsWith(readyPrefix)) {
            m_ready = true;
            spawn(drain(child, ProcessChannel::StandardOutput), u"wake helper output"_s);
            spawn(drain(child, ProcessChannel::StandardError), u"wake helper errors"_s);
            co_return;
        }
    }
}

QCoro::Task<> DesktopWakeAgent::drain(std::shared_ptr<RunningProcess> child, ProcessChannel channel)
{
    // Output after the ready line means nothing, but an unread pipe would
    // stall the helper and an unread buffer would grow: each stream is read
    // and dropped as it comes. The waits sleep on the child's own signals and
    // end with it; stop() always ends it.
    constexpr qint64 chunkBytes = 64 * 1024;
    for (;;) {
        const std::optional<QByteArray> chunk = co_await child->readChunk(channel, chunkBytes);
        // The loop ends only when readChunk reports the stream has ended.
        if (!chunk) {
            break;
        }
    }
}

void DesktopWakeAgent::processEnded(RunningProcess* process, int generation)
{
    // A late exit of an old process changes nothing.
    if (m_generation != generation || m_process.get() != process) {
        return;
    }
    // This runs inside the child's finished signal, so the last release is deferred to a later
    // loop turn.
    retire(std::move(m_process));
    m_ready = false;
    // Only an exit of the current child reaches here; stop() empties m_process first, so a stop it
    // asked for leaves no error.
    m_error = stoppedText;
}

QCoro::Task<> DesktopWakeAgent::stop()
{
    // Raised first, so any start() still suspended sees the change before the state below is
    // cleared.
    ++m_generation;
    std::shared_ptr<RunningProcess> process = std::move(m_process);
    m_ready = false;
    m_userId.clear();
    m_server.clear();
    m_agentId.clear();
    m_error.reset();
    if (!process) {
        co_return;
    }
    // The helper gets stopGrace to exit before it is killed; the input is closed afterwards inside
    // a try so stop() never throws from it.
    co_await process->stop(m_limits.stopGrace);
    try {
        process->closeStandardInput();
    } catch (...) {
    }
}

WakeAgentStatus DesktopWakeAgent::status() const
{
    WakeAgentStatus status;
    // Running needs both a live child and a seen ready line.
    status.running = m_process != nullptr && m_ready;
    status.ready = m_ready;
    status.agentId = m_agentId;
    status.server = m_server;
    status.userId = m_userId;
    status.error = m_error;
    return status;
}

} // namespace tessivo
