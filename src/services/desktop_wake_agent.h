#pragma once

#include "models/wake_agent_status.h"
#include "services/desktop_wake_network.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tessivo {

class ProcessRunner;
class RunningProcess;
enum class ProcessChannel;

/// Where the app looks for the wake helper: the "Helpers" folder in the folder
/// above the runner's own folder.
QString wakeHelperPath(const QString& runnerDir);

/// Time limits of the helper process; the defaults are the system's.
struct DesktopWakeAgentLimits {
    /// The app-networks listing.
    std::chrono::milliseconds listing{5'000};
    /// From the Config line to the ready line.
    std::chrono::milliseconds ready{5'000};
    /// From SIGTERM to SIGKILL.
    std::chrono::milliseconds stopGrace{2'000};
};

/// Runs the wake helper as a child process: lists its candidate networks
/// and runs it in app-run mode on the selected one. The agent token reaches
/// the helper only on its standard input; it is kept nowhere here.
class DesktopWakeAgent : public QObject {
    Q_OBJECT
public:
    /// The per-user support folder the state folders live in.
    using SupportDirectory = std::function<QString()>;

    static inline const QString readyPrefix = QStringLiteral("开机助手运行中");

    /// `runner` must outlive the agent. Without `supportDirectory` the
    /// platform's per-user folder is used. `platform` picks how the state
    /// folder is made private (a system call here, "/bin/chmod" on macOS).
    DesktopWakeAgent(ProcessRunner& runner, QString executable = defaultExecutable(),
                     SupportDirectory supportDirectory = {},
                     DesktopWakeAgentLimits limits = {},
                     TargetPlatform platform = PlatformCapabilities::current().platform(),
                     QObject* parent = nullptr);
    ~DesktopWakeAgent() override;

    /// The helper beside the running app: its "Helpers" folder.
    static QString defaultExecutable();

    const QString& executable() const noexcept { return m_executable; }
    /// The candidate networks in the helper's order. Throws WakeStateError.
    QCoro::Task<QList<DesktopWakeNetwork>> networks();

    /// Stops any running helper, then starts one for this agent on the
    /// selected network and waits for its ready line. `server` is the API
    /// base address text; the helper gets its origin.
    QCoro::Task<> start(QString agentId, QString server, QString userId, QString token);
    /// SIGTERM, SIGKILL after the grace, then the input is closed.
    QCoro::Task<> stop();
    WakeAgentStatus status() const;

    int generation() const noexcept { return m_generation; }
    bool ready() const noexcept { return m_ready; }
    const std::optional<DesktopWakeNetwork>& selectedNetwork() const noexcept
    {
        return m_selectedNetwork;
    }
    void setSelectedNetwork(std::optional<DesktopWakeNetwork> network)
    {
        m_selectedNetwork = std::move(network);
    }

    /// The helper's private folder for one server, account and agent.
    QString stateDirectory(const QString& server, const QString& userId,
                           const QString& agentId) const;

private:
    QCoro::Task<bool> prepareStateDirectory(QString directory);
    QCoro::Task<> awaitReady(std::shared_ptr<RunningProcess> process, int generation);
    static QCoro::Task<> drain(std::shared_ptr<RunningProcess> process, ProcessChannel channel);
    void processEnded(RunningProcess* process, int generation);

    ProcessRunner& m_runner;
    QString m_executable;
    SupportDirectory m_supportDirectory;
    DesktopWakeAgentLimits m_limits;
    TargetPlatform m_platform;

    /// Shared with the coroutines reading it: a child must outlive every
    /// read suspended on it, or that read would never resume.
    std::shared_ptr<RunningProcess> m_process;
    int m_generation = 0;
    std::optional<DesktopWakeNetwork> m_selectedNetwork;
    bool m_ready = false;
    QString m_userId;
    QString m_server;
    QString m_agentId;
    std::optional<QString> m_error;
};

} // namespace tessivo
