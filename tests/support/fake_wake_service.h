#pragma once

#include "platform/qt_http_client_factory.h"
#include "services/wake_api.h"
#include "support/loopback_server.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace tessivo::test {

/// The server's wake service on a loopback server: targets, home helpers
/// (agents) and wake requests under /api/wake/. Account tokens must be
/// accepted first; agents created or re-enabled get a fresh enrollment
/// token; a revoked or unknown agent answers 404 {"code":"agent_not_found"}.
/// Every request is recorded by the server; any path (and method) can be
/// scripted to answer a fixed status and raw body, and the server's own
/// stall, drop and redirect work on these paths as well.
class FakeWakeService {
public:
    using Json = nlohmann::ordered_json;

    /// Installs the routes on `server`, which must outlive this object.
    explicit FakeWakeService(LoopbackServer& server);

    /// Requests with "Bearer <token>" are the account's.
    void acceptToken(const QString& token);
    void rejectTokens() { m_tokens.clear(); }

    /// A target as the service keeps it; missing members get the usual
    /// values ("revision" 1, offline, setup complete). Gives its id.
    QString addTarget(Json target);
    QString addAgent(Json agent);
    /// A request of `targetId`, newest first in its history; gives its id.
    QString addRequest(const QString& targetId, const QString& phase, qint64 createdAtMs);
    void setRequestPhase(const QString& requestId, const QString& phase);
    void setTarget(const QString& id, const char* key, Json value);
    /// Moves a target to the head of the listing, or takes it away.
    void moveTargetFirst(const QString& id);
    void dropTarget(const QString& id);
    void setAgent(const QString& id, const char* key, Json value);
    /// The agent is gone: every call on it answers 404.
    void revokeAgent(const QString& id);

    std::optional<Json> target(const QString& id) const;
    std::optional<Json> agent(const QString& id) const;
    QList<Json> requestsOf(const QString& targetId) const;
    /// Enrollment tokens handed out, oldest first.
    const QList<QString>& agentTokens() const { return m_agentTokens; }

    /// From now on `method` (empty: any) on `path` answers `status` with `body`.
    void script(const QString& path, int status, const QByteArray& body,
                const QByteArray& method = {});
    void clearScript(const QString& path, const QByteArray& method = {});

    /// Requests the service has seen (scripted ones included), oldest first.
    QList<LoopbackRequest> calls() const;
    /// "METHOD /path" of each call, oldest first.
    QStringList callLines() const;

    LoopbackServer& server() const { return m_server; }
    QUrl baseUrl() const { return m_server.url(QString()); }

    static QByteArray body(const Json& value);

private:
    struct Scripted {
        int status;
        QByteArray body;
    };

    void handle(const LoopbackRequest& request, LoopbackResponder responder);
    void reply(LoopbackResponder& responder, const LoopbackRequest& request, int status,
               const QByteArray& body);
    QString newToken();

    LoopbackServer& m_server;
    QSet<QString> m_tokens;
    QList<Json> m_targets;
    QList<Json> m_agents;
    QSet<QString> m_revoked;
    QList<Json> m_requests; // newest first
    QList<QString> m_agentTokens;
    QHash<QString, Scripted> m_scripts; // "METHOD path" or " path"
    int m_nextId = 1;
};

/// A TLS loopback server with the wake service, a factory that trusts the
/// test CA, and providers the test can change at any time.
struct FakeWakeRig {
    static inline const QString kAccountToken = QStringLiteral("acct-token-0123456789abcdef");

    LoopbackServer server{LoopbackServer::Security::Tls};
    FakeWakeService service{server};
    QtHttpClientFactory http{LoopbackServer::caCertificates()};
    QUrl base;
    std::optional<QString> token = kAccountToken;

    /// Listens and accepts kAccountToken; false when the server cannot listen.
    bool start();
    std::unique_ptr<WakeApi> makeApi(WakeApiLimits limits = {});
    WakeApi::EndpointProvider endpointProvider();
    WakeApi::TokenProvider tokenProvider();
};

} // namespace tessivo::test
