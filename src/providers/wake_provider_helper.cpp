// This computer as the account's home helper: switching it on and off and
// its automatic restart after the app starts again.
#include "providers/wake_provider.h"

#include "models/app_error.h"
#include "models/wake_state_error.h"
#include "platform/preferences.h"
#include "services/wake_agent_channel.h"
#include "services/wake_api.h"
#include "services/wake_api_exception.h"
#include "services/wake_helper_keys.h"
#include "utils/debug_log.h"

#include <QPointer>
#include <functional>

using namespace Qt::StringLiterals;

namespace tessivo {

using wake_helper_keys::helperKey;
using wake_helper_keys::resumeKey;

QCoro::Task<> WakeProvider::stopHelper()
{
    // Every stop is queued on m_native so it runs after any earlier start, adopt or stop.
    std::function<QCoro::Task<>()> step = [this] { return m_channel.stop(); };
    co_await m_native.run<void>(std::move(step));
}

QCoro::Task<bool> WakeProvider::enableHelper(QString name, std::optional<QString> resumeAgentId)
{
    // Runs inside mutate: one operation at a time, with its own scoped client.
    Operation operation = [this, name, resumeAgentId](WakeApi& api, int generation) {
        return enableSteps(api, generation, name, resumeAgentId);
    };
    co_return co_await mutate(std::move(operation));
}

QCoro::Task<> WakeProvider::undoEnrollment(WakeApi& api, QString agentId, bool created)
{
    // Best effort: the user sees the failure that made us undo.
    try {
        // A freshly created agent is revoked; an existing one that was re-enabled is only stopped,
        // keeping its registration. Failures are logged and swallowed so the caller's original
        // failure propagates.
        if (created) {
            co_await api.revokeAgent(agentId);
        } else {
            co_await api.stopAgent(agentId);
        }
    } catch (...) {
        debugPrint(tags::app, u"wake helper not undone: "_s + exceptionText(std::current_exception()));
    }
}

QCoro::Task<> WakeProvider::enableSteps(WakeApi& api, int generation, QString name,
                                        std::optional<QString> resumeAgentId)
{
    QPointer<WakeProvider> self(this);
    // Not `auto`: a lambda's own type has no linkage, and this frame is compiled in a batch.
    const std::function<bool()> live = [&] { return self && current(generation); };
    m_channel.prepare();
    const QUrl endpoint = co_await api.endpoint();
    const QString base = endpoint.toString();
    // Ends without error when overtaken or unbound while the endpoint was fetched.
    if (!live() || !m_userId) {
        co_return;
    }
    const QString userId = *m_userId;
    // Both keys depend on server base and user, so different accounts or servers keep separate
    // entries.
    const QString agentKey = helperKey(base, userId);
    const QString intentKey = resumeKey(base, userId);
    const std::optional<QString> saved = m_preferences.getString(agentKey);
    // An automatic restart carries the agent id it was saved with. If the stored helper differs
    // now, the intent is dropped so the restart is not retried.
    if (resumeAgentId && resumeAgentId != saved) {
        m_preferences.remove(intentKey);
        throw WakeStateError(u"开机助手已更换，请重新启用"_s);
    }
    // Any running helper is stopped before enrolling, so the new token replaces it.
    co_await stopHelper();
    if (!live()) {
        co_return;
    }

    std::optional<WakeEnrollment> enrollment;
    // A saved agent is re-enabled; a 404 means the server no longer has it. Then a manual enable
    // creates a new agent, while a resume clears the intent and fails; other errors propagate.
    if (saved) {
        bool gone = false;
        try {
            enrollment = co_await api.enableAgent(*saved, name);
        } catch (const WakeApiException& e) {
            if (e.statusCode() != 404) {
                throw;
            }
            gone = true;
        }
        if (!live()) {
            co_return;
        }
        if (gone && resumeAgentId) {
            m_preferences.remove(intentKey);
            throw WakeStateError(u"开机助手已在其他设备移除，请重新启用"_s);
        }
    }
    const bool created = !enrollment;
    if (created) {
        enrollment = co_await api.createAgent(name);
    }
    const QString agentId = enrollment->agentId;
    // Overtaken after enrolling: no binding owns the enrollment, so it is undone on the server.
    if (!live()) {
        co_await undoEnrollment(api, agentId, created);
        co_return;
    }

    std::exception_ptr failure;
    try {
        // Saved before starting, so a later enable re-enables this agent instead of creating
        // another.
        m_preferences.setString(agentKey, agentId);
        co_await startHelper(generation, agentId, base, userId, enrollment->token, name);
    } catch (...) {
        failure = std::current_exception();
    }
    enrollment.reset();
    if (!self) {
        co_return;
    }
    if (failure) {
        // Stopped only if still current, because a stale startHelper has already stopped it.
        if (current(generation)) {
            co_await stopHelper();
        }
        if (self) {
            // Undone even when stale, since the server holds the enrollment; the failure is then
            // rethrown for mutate to show.
            co_await undoEnrollment(api, agentId, created);
        }
        std::rethrow_exception(failure);
    }
    if (!live()) {
        co_await undoEnrollment(api, agentId, created);
        co_return;
    }
    co_await refresh();
}

QCoro::Task<> WakeProvider::startHelper(int generation, QString agentId, QString base,
                                        QString userId, QString token, QString name)
{
    QPointer<WakeProvider> self(this);
    std::function<QCoro::Task<>()> step = [this, agentId, base, userId, token] {
        return m_channel.start(agentId, base, userId, token);
    };
    co_await m_native.run<void>(std::move(step));
    if (!self) {
        co_return;
    }
    if (!current(generation)) {
        // Overtaken while starting: the helper belongs to no binding now.
        co_await stopHelper();
        co_return;
    }
    m_helperStatus = m_channel.status();
    // The intent stores agent_id, name and every network field; a network field with the same key
    // overwrites those. resumeHelper reads it back at the next binding.
    if (const std::optional<Json> network = m_channel.resumeNetwork()) {
        Json intent = Json::object();
        intent["agent_id"] = json::toStd(agentId);
        intent["name"] = json::toStd(name);
        for (auto it = network->begin(); it != network->end(); ++it) {
            intent[it.key()] = it.value();
        }
        m_preferences.setString(resumeKey(base, userId), json::dump(intent));
    }
    notify();
}

QCoro::Task<bool> WakeProvider::disableHelper()
{
    Operation operation = [this](WakeApi& api, int generation) { return disableSteps(api, generation); };
    co_return co_await mutate(std::move(operation));
}

QCoro::Task<> WakeProvider::disableSteps(WakeApi& api, int generation)
{
    QPointer<WakeProvider> self(this);
    // Not `auto`: a lambda's own type has no linkage, and this frame is compiled in a batch.
    const std::function<bool()> live = [&] { return self && current(generation); };
    const QUrl endpoint = co_await api.endpoint();
    const QString base = endpoint.toString();
    if (!live() || !m_userId) {
        co_return;
    }
    const QString userId = *m_userId;
    try {
        // The intent is removed first and a failure is only logged, so the helper still stops and
        // cannot restart automatically.
        m_preferences.remove(resumeKey(base, userId));
    } catch (...) {
        debugPrint(tags::app, u"wake helper resume intent not cleared: "_s +
                                  exceptionText(std::current_exception()));
    }
    co_await stopHelper();
    if (!live()) {
        co_return;
    }
    // The server is told the saved agent stopped, and a 404 counts as done. The saved id stays, so
    // a later enable re-enables it.
    if (const std::optional<QString> saved = m_preferences.getString(helperKey(base, userId))) {
        try {
            co_await api.stopAgent(*saved);
        } catch (const WakeApiException& e) {
            // Already gone on the server: nothing left to stop.
            if (e.statusCode() != 404) {
                throw;
            }
        }
        if (!live()) {
            co_return;
        }
    }
    m_helperStatus = {};
    notify();
    co_await refresh();
}

QCoro::Task<> WakeProvider::forgetResume(QString userId, std::optional<QString> endpoint)
{
    // The store and the client outlive the holder, which may go meanwhile.
    Preferences& preferences = m_preferences;
    // References are taken before the first await, so nothing is read from the holder after it may
    // be gone; passing an endpoint skips the API call.
    WakeApi& api = m_api;
    try {
        QString base;
        if (endpoint) {
            base = *endpoint;
        } else {
            const QUrl current = co_await api.endpoint();
            base = current.toString();
        }
        preferences.remove(resumeKey(base, userId));
    } catch (...) {
        debugPrint(tags::app, u"wake helper resume intent not cleared: "_s +
                                  exceptionText(std::current_exception()));
    }
}

QCoro::Task<> WakeProvider::resumeHelper(int generation)
{
    QPointer<WakeProvider> self(this);
    // Not `auto`: a lambda's own type has no linkage, and this frame is compiled in a batch.
    const std::function<bool()> live = [&] { return self && current(generation); };
    // Nothing to resume when unbound or when a helper already runs, for example one adopted by
    // adoptOrStop.
    if (!m_userId || m_channel.status().running) {
        co_return;
    }
    const QString userId = *m_userId;
    bool failed = false;
    try {
        const QUrl endpoint = co_await m_api.endpoint();
        const QString base = endpoint.toString();
        if (!live()) {
            co_return;
        }
        const QString key = resumeKey(base, userId);
        const std::optional<QString> text = m_preferences.getString(key);
        if (!text) {
            co_return;
        }
        // A parse failure reaches the catch below and keeps the intent; a non-object or one
        // without a string agent_id is removed.
        const Json intent = json::parse(*text);
        const auto agent = intent.is_object() ? intent.find("agent_id") : intent.end();
        if (intent.is_object() && agent != intent.end() && agent->is_string()) {
            const QString agentId = json::toQString(agent->get_ref<const std::string&>());
            const QString name = json::optionalString(intent, "name").value_or(u"家中 Mac"_s);
            // Resumes only if the saved network is available; otherwise the intent is kept for a
            // later try.
            const bool found = co_await m_channel.selectResumeNetwork(intent);
            if (!live()) {
                co_return;
            }
            if (found) {
                // Passing agentId makes enableSteps refuse if the saved helper changed; if another
                // operation is busy, mutate returns false without an error.
                co_await enableHelper(name, agentId);
            } else {
                m_error = u"上次选择的家庭网络当前不可用，开机助手没有自动恢复"_s;
                notify();
            }
        } else {
            m_preferences.remove(key);
        }
    } catch (...) {
        failed = true;
    }
    // Any failure shows one message, and only if the binding is still current.
    if (failed && live()) {
        m_error = u"开机助手没有自动恢复，请重新启用"_s;
        notify();
    }
}

} // namespace tessivo
