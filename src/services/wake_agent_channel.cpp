/*
 * Wraps an owned DesktopWakeAgent, passing status, start and stop straight to it and adding the
 * handling of its selected network. prepare refuses to go on while no network is selected.
 * resumeNetwork reads the selected network's config so it can be kept, and selectResumeNetwork
 * later matches such a config against a fresh network list to select it again. describeHelperError
 * turns raw helper error text into what the user is shown.
 */
#include "services/wake_agent_channel.h"

#include "models/wake_state_error.h"

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace tessivo {

WakeAgentChannel::WakeAgentChannel(std::unique_ptr<DesktopWakeAgent> agent)
    : m_agent(std::move(agent))
{
}

WakeAgentChannel::~WakeAgentChannel() = default;

WakeAgentStatus WakeAgentChannel::status() const
{
    return m_agent->status();
}

void WakeAgentChannel::prepare() const
{
    // Throws rather than returning a flag, so a caller that runs prepare before start stops there.
    // The selection is read anew on every call.
    if (!m_agent->selectedNetwork()) {
        throw WakeStateError(u"请先选择家庭网络"_s);
    }
}

QCoro::Task<> WakeAgentChannel::start(QString agentId, QString server, QString userId,
                                      QString token)
{
    co_await m_agent->start(std::move(agentId), std::move(server), std::move(userId),
                            std::move(token));
}

QCoro::Task<> WakeAgentChannel::stop()
{
    co_await m_agent->stop();
}

std::optional<Json> WakeAgentChannel::resumeNetwork() const
{
    const auto& network = m_agent->selectedNetwork();
    if (!network) {
        return std::nullopt;
    }
    // The config is the form selectResumeNetwork takes back; its three matched members come from
    // this object.
    return network->config();
}

QCoro::Task<bool> WakeAgentChannel::selectResumeNetwork(Json saved)
{
    // Not `auto`: a lambda's own type has no linkage, and this frame is compiled in a batch.
    const std::function<std::optional<QString>(const char*)> member = [&](const char* key) {
        // A missing key or a non-string value gives no value rather than an empty string.
        const auto it = saved.find(key);
        return it != saved.end() && it->is_string()
                   ? std::optional<QString>(json::toQString(it->get_ref<const std::string&>()))
                   : std::nullopt;
    };
    const auto interface = member("interface");
    const auto cidr = member("ipv4_cidr");
    const auto hardware = member("interface_hardware");
    // The list is fetched fresh from the agent each time, so a saved network matches only if it is
    // present now.
    const QList<DesktopWakeNetwork> networks = co_await m_agent->networks();
    for (const DesktopWakeNetwork& n : networks) {
        // The first network equal in all three members is selected; any later duplicates are
        // ignored.
        if (n.interface == interface && n.ipv4Cidr == cidr && n.interfaceHardware == hardware) {
            m_agent->setSelectedNetwork(n);
            co_return true;
        }
    }
    // With no match the agent's current selection is left unchanged.
    co_return false;
}

QString describeHelperError(const QString& text)
{
    // Tests for a character in U+4E00…U+9FFF. For example, "timeout" has none and gets wrapped,
    // while a text holding one such character passes as it is.
    const bool chinese = std::any_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF;
    });
    return chinese ? text : u"助手异常（"_s + text + u"），请重新启用"_s;
}

} // namespace tessivo
