#pragma once

#include "models/json_read.h"
#include "models/wake_agent.h"
#include "models/wake_enrollment.h"
#include "models/wake_request.h"
#include "models/wake_target.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tessivo {

class HttpClient;
class HttpClientFactory;

/// Time limits of the wake calls; the defaults are the system's.
struct WakeApiLimits {
    std::chrono::milliseconds connect{5'000};
    /// One whole call, from the first byte sent to the last byte read.
    std::chrono::milliseconds total{12'000};
};

/// The client of the server's wake service: JSON over HTTPS with the
/// account's bearer token. Every failure is a WakeApiException, except
/// record defects (JsonFormatError, WakeFormatError) and a closed client.
class WakeApi {
public:
    /// The API base address (TessivoBridgeService::getApiBaseUri).
    using EndpointProvider = std::function<QCoro::Task<QUrl>()>;
    /// The signed-in account's token, or none.
    using TokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;

    static constexpr qint64 maxReplyBytes = 262'144;

    /// `http` must outlive this client and every scoped copy.
    WakeApi(EndpointProvider endpoint, TokenProvider token, HttpClientFactory& http,
            WakeApiLimits limits = {});
    ~WakeApi();
    WakeApi(const WakeApi&) = delete;
    WakeApi& operator=(const WakeApi&) = delete;

    /// The current API base address.
    QCoro::Task<QUrl> endpoint();
    /// A copy bound to the endpoint and token read now, with its own client,
    /// so one operation sees one server and one account.
    QCoro::Task<std::unique_ptr<WakeApi>> scoped();
    /// Closes the client and those of the scoped copies still alive,
    /// cutting open connections.
    void close();

    QCoro::Task<QList<WakeTarget>> targets();
    QCoro::Task<QList<WakeAgent>> agents();
    QCoro::Task<QList<WakeRequest>> history(QString targetId);
    QCoro::Task<WakeRequest> requestWake(QString targetId);
    QCoro::Task<> updateTarget(QString targetId, QString agentId, QString mac, QString name);
    QCoro::Task<> deleteTarget(QString targetId);
    QCoro::Task<WakeEnrollment> createAgent(QString name);
    QCoro::Task<WakeEnrollment> enableAgent(QString agentId, QString name);
    QCoro::Task<> stopAgent(QString agentId);
    QCoro::Task<> revokeAgent(QString agentId);

private:
    using Query = QList<std::pair<QString, QString>>;

    QCoro::Task<Json> request(QByteArray method, QString path, std::optional<Json> body = {},
                              Query query = {});
    QCoro::Task<Json> exchange(QByteArray method, QUrl url, QString token,
                               std::optional<Json> body);
    HttpClient& client();

    EndpointProvider m_endpoint;
    TokenProvider m_token;
    HttpClientFactory& m_http;
    WakeApiLimits m_limits;
    std::unique_ptr<HttpClient> m_client;
    /// The copies made by scoped() that are alive, and the original of a copy
    /// while it is: whichever goes first unlinks itself.
    std::vector<WakeApi*> m_copies;
    WakeApi* m_original = nullptr;
};

} // namespace tessivo
