#pragma once

#include "models/json_read.h"
#include "models/wake_agent_status.h"
#include "services/desktop_wake_agent.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace tessivo {

/// The wake holder's door to this computer's helper process.
class WakeAgentChannel {
public:
    explicit WakeAgentChannel(std::unique_ptr<DesktopWakeAgent> agent);
    ~WakeAgentChannel();

    DesktopWakeAgent& agent() noexcept { return *m_agent; }

    WakeAgentStatus status() const;
    /// Throws WakeStateError "请先选择家庭网络" when no network is selected.
    void prepare() const;
    QCoro::Task<> start(QString agentId, QString server, QString userId, QString token);
    QCoro::Task<> stop();
    /// The selected network's config, or none.
    std::optional<Json> resumeNetwork() const;
    /// Selects the listed network equal to `saved` in all three members;
    /// false when none is. Listing failures pass on.
    QCoro::Task<bool> selectResumeNetwork(Json saved);

private:
    std::unique_ptr<DesktopWakeAgent> m_agent;
};

/// A helper error as the user sees it: a Chinese text as it stands, other
/// text wrapped as "助手异常（…），请重新启用".
QString describeHelperError(const QString& text);

} // namespace tessivo
