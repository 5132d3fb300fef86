#pragma once

#include "models/wake_agent.h"
#include "models/wake_agent_status.h"
#include "models/wake_request.h"
#include "models/wake_target.h"
#include "providers/wake_provider_chain.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tessivo {

class Clock;
class ClockTimer;
class Preferences;
class WakeApi;
class WakeAgentChannel;

/// The app-wide holder of remote power-on: the bound account's wake
/// targets, home helpers and request history, the polling while a wake is
/// in flight or the wake screen shows, the user's wake operations (one at a
/// time), and this computer's own home helper.
class WakeProvider : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 wakingPollMs = 2'000;
    static constexpr qint64 visiblePollMs = 15'000;

    /// The collaborators must outlive the holder. With
    /// `followApplicationState` the holder observes the application's state
    /// itself; otherwise the owner calls didChangeAppLifecycleState().
    WakeProvider(WakeApi& api, WakeAgentChannel& channel, Preferences& preferences, Clock& clock,
                 bool followApplicationState = true, QObject* parent = nullptr);
    ~WakeProvider() override;

    const QList<WakeTarget>& targets() const noexcept { return m_targets; }
    const QList<WakeAgent>& agents() const noexcept { return m_agents; }
    QList<WakeRequest> history(const QString& targetId) const { return m_history.value(targetId); }
    const WakeAgentStatus& helperStatus() const noexcept { return m_helperStatus; }
    bool busy() const noexcept { return m_busy; }
    bool loading() const noexcept { return m_loading; }
    const std::optional<QString>& error() const noexcept { return m_error; }
    int generation() const noexcept { return m_generation; }
    const std::optional<QString>& userId() const noexcept { return m_userId; }
    const std::optional<QString>& server() const noexcept { return m_server; }
    bool visible() const noexcept { return m_visible; }
    bool foreground() const noexcept { return m_foreground; }
    /// The poll timer's interval while it runs.
    std::optional<qint64> pollIntervalMs() const;
    WakeAgentChannel& channel() noexcept { return m_channel; }

    /// Enabled helpers, online ones first, then by lastSeenMs descending.
    QList<WakeAgent> usableHelpers() const;

    /// Binds the holder to an account (none: unbound) and server setting.
    QCoro::Task<> bindAccount(std::optional<QString> userId, QString server);
    /// The account holder's exit hook: everything of the account goes and
    /// this computer's helper stops (its registration stays).
    QCoro::Task<> stopForAccountExit();
    void setVisible(bool visible);
    QCoro::Task<> refresh();

    /// Each returns true when it ran to its end for the same binding; false
    /// when refused (busy, unbound), failed (see error()) or overtaken.
    QCoro::Task<bool> wake(WakeTarget target);
    QCoro::Task<bool> rebind(WakeTarget target, QString helperId);
    QCoro::Task<bool> remove(WakeTarget target);
    /// Registers (or re-enables) this computer's helper and runs it on the
    /// selected network; with `resumeAgentId` as the automatic restart.
    QCoro::Task<bool> enableHelper(QString name, std::optional<QString> resumeAgentId = {});
    QCoro::Task<bool> disableHelper();

    /// Whether the target (or any target of its group) has a request in
    /// flight, while neither it nor its group is online.
    bool isWaking(const WakeTarget& target) const;
    /// The newest request over the target's and its group's histories.
    std::optional<WakeRequest> latestRequestForTarget(const WakeTarget& target) const;

    /// Only the active state counts as the foreground; only a change counts.
    void didChangeAppLifecycleState(Qt::ApplicationState state);
    /// Stops timers and the client. The helper process is left running.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    using Operation = std::function<QCoro::Task<>(WakeApi& api, int generation)>;

    void notify();
    bool current(int generation) const { return !m_disposed && m_generation == generation; }
    QString failureText(const std::exception_ptr& failure) const;
    QList<WakeTarget> groupOf(const WakeTarget& target) const;
    void schedule();
    void clearAccountState();

    QCoro::Task<bool> mutate(Operation operation);
    QCoro::Task<> wakeSteps(WakeApi& api, int generation, WakeTarget target);
    QCoro::Task<> rebindSteps(WakeApi& api, int generation, WakeTarget target, QString helperId);
    QCoro::Task<> removeSteps(WakeApi& api, int generation, WakeTarget target);
    QCoro::Task<> bindSteps(int generation, bool firstBinding, bool hadServer,
                            std::optional<QString> userId);
    QCoro::Task<> adoptOrStop(int generation, bool firstBinding, QString base,
                              std::optional<QString> userId);

    // The home helper (wake_provider_helper.cpp).
    QCoro::Task<> enableSteps(WakeApi& api, int generation, QString name,
                              std::optional<QString> resumeAgentId);
    QCoro::Task<> startHelper(int generation, QString agentId, QString base, QString userId,
                              QString token, QString name);
    QCoro::Task<> undoEnrollment(WakeApi& api, QString agentId, bool created);
    QCoro::Task<> disableSteps(WakeApi& api, int generation);
    QCoro::Task<> stopHelper();
    QCoro::Task<> forgetResume(QString userId, std::optional<QString> endpoint = {});
    QCoro::Task<> resumeHelper(int generation);

    WakeApi& m_api;
    WakeAgentChannel& m_channel;
    Preferences& m_preferences;
    Clock& m_clock;
    std::unique_ptr<ClockTimer> m_timer;
    WakeProviderChain m_native;
    QMetaObject::Connection m_lifecycleConnection;

    QList<WakeTarget> m_targets;
    QList<WakeAgent> m_agents;
    QHash<QString, QList<WakeRequest>> m_history;
    WakeAgentStatus m_helperStatus;
    bool m_busy = false;
    std::optional<QString> m_error;
    int m_generation = 0;
    std::optional<QString> m_userId;
    std::optional<QString> m_server;
    bool m_boundBefore = false;
    bool m_visible = false;
    bool m_foreground = true;
    bool m_disposed = false;
    bool m_loading = false;
};

} // namespace tessivo
