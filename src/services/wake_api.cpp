/*
 * Sends JSON requests with the account's bearer token to the wake service paths and turns the
 * replies into model records. request reads the endpoint and the token from their providers on
 * each call, checks both, and builds the URL. exchange then sends it through a lazily made
 * HttpClient and maps transport errors and non-2xx replies to WakeApiException. scoped makes a
 * copy whose providers return fixed values and links it to its original, so close reaches it; each
 * destructor unlinks its side.
 */
#include "services/wake_api.h"

#include "platform/http_client_factory.h"
#include "services/wake_api_exception.h"

#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

const QString targetsPath = u"/api/wake/targets"_s;
const QString agentsPath = u"/api/wake/agents"_s;
const QString requestsPath = u"/api/wake/requests"_s;

/// An id as one path segment. Ids come from replies, so "." and ".." (which
/// would climb the path) are refused before anything is sent.
QString segment(const QString& id)
{
    // Refused before any request is built, so a bad id never reaches the network.
    if (id.isEmpty() || id == u"."_s || id == u".."_s) {
        throw WakeApiException(u"invalid_id"_s, u"开机请求失败，请重试"_s);
    }
    // Every reserved character is encoded, "/" included, so an id "a/b" becomes "/a%2Fb" and stays
    // one segment.
    return u"/"_s + QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QString encoded(const QString& value)
{
    // Encodes query keys and values in full, so an "&" or "=" inside a value cannot split it into
    // extra items.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

WakeApiException httpsRequired()
{
    return WakeApiException(u"https_required"_s, u"远程开机需要有效的 HTTPS 服务器地址"_s);
}

// A missing or non-string member gives an empty string, which exchange treats as absent.
QString textMember(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string()
               ? json::toQString(it->get_ref<const std::string&>())
               : QString();
}

// A plain coroutine: the value lives in its own frame, not in a lambda's.
template <typename T> QCoro::Task<T> fixedValue(T value)
{
    co_return value;
}

Json nameBody(const QString& name)
{
    Json body = Json::object();
    body["name"] = json::toStd(name);
    return body;
}

} // namespace

WakeApi::WakeApi(EndpointProvider endpoint, TokenProvider token, HttpClientFactory& http,
                 WakeApiLimits limits)
    : m_endpoint(std::move(endpoint)), m_token(std::move(token)), m_http(http), m_limits(limits)
{
}

WakeApi::~WakeApi()
{
    // Closing first cuts this client's connections and those of living copies. The two unlink
    // steps after it keep the original's list and the copies' back pointers from naming freed
    // objects.
    close();
    if (m_original) {
        std::erase(m_original->m_copies, this);
    }
    for (WakeApi* copy : m_copies) {
        copy->m_original = nullptr;
    }
}

QCoro::Task<QUrl> WakeApi::endpoint()
{
    co_return co_await m_endpoint();
}

QCoro::Task<std::unique_ptr<WakeApi>> WakeApi::scoped()
{
    // Read once: the copy's providers return these same values on every call, so a later sign-out
    // or endpoint change does not reach it.
    const QUrl base = co_await m_endpoint();
    const std::optional<QString> token = co_await m_token();
    auto copy = std::make_unique<WakeApi>([base] { return fixedValue(base); },
                                          [token] { return fixedValue(token); }, m_http, m_limits);
    // Makes the copy's own client now, separate from the original's.
    copy->client();
    // A copy outlives the call that made it (a refresh in flight): closing
    // this one, as its holder does when it goes, must cut the copy's calls too.
    copy->m_original = this;
    m_copies.push_back(copy.get());
    co_return copy;
}

void WakeApi::close()
{
    if (m_client) {
        // After this, client() sees isClosed and makes a new client, so later calls still work.
        m_client->close(true);
    }
    for (WakeApi* copy : m_copies) {
        // Recurses, so copies of copies are closed too.
        copy->close();
    }
}

HttpClient& WakeApi::client()
{
    if (!m_client || m_client->isClosed()) {
        HttpClientOptions options;
        options.connectLimit = m_limits.connect;
        // Replies are capped at 262,144 bytes here and checked again in exchange.
        options.maxBodyBytes = maxReplyBytes;
        m_client = m_http.create(options);
    }
    return *m_client;
}

QCoro::Task<Json> WakeApi::request(QByteArray method, QString path, std::optional<Json> body,
                                   Query query)
{
    const QUrl base = co_await m_endpoint();
    if (base.scheme() != u"https"_s || !base.userInfo().isEmpty() || base.host().isEmpty()) {
        throw httpsRequired();
    }
    const std::optional<QString> token = co_await m_token();
    // An absent or empty token fails as 401 without sending.
    if (!token || token->isEmpty()) {
        throw WakeApiException(u"unauthorized"_s, u"请先登录账号"_s, 401);
    }

    QUrl url = base;
    url.setPath(path, QUrl::StrictMode);
    if (query.isEmpty()) {
        // Drops any query the base carries; the fragment is dropped below for the same reason.
        url.setQuery(QString());
    } else {
        QUrlQuery q;
        for (const auto& [key, value] : query) {
            q.addQueryItem(encoded(key), encoded(value));
        }
        url.setQuery(q);
    }
    url.setFragment(QString());
    co_return co_await exchange(std::move(method), url, *token, std::move(body));
}

QCoro::Task<Json> WakeApi::exchange(QByteArray method, QUrl url, QString token,
                                    std::optional<Json> body)
{
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers = {{"authorization"_ba, "Bearer "_ba + token.toUtf8()},
                       {"content-type"_ba, "application/json; charset=utf-8"_ba}};
    if (body) {
        request.body = json::dump(*body).toUtf8();
    }
    request.totalLimit = m_limits.total;
    request.maxBodyBytes = maxReplyBytes;

    HttpResponse response;
    try {
        response = co_await client().send(std::move(request));
    } catch (const HttpError& error) {
        // Tls, Socket, TimedOut and TooLarge become WakeApiException. Status and Cancelled fall
        // through to the rethrow of the original HttpError.
        switch (error.kind()) {
        case HttpError::Kind::Tls:
        case HttpError::Kind::Socket:
            throw WakeApiException(u"network"_s, u"无法连接开机服务，请检查网络与证书"_s);
        case HttpError::Kind::TimedOut:
            throw WakeApiException(u"timeout"_s, u"请求超时，请检查网络"_s);
        case HttpError::Kind::TooLarge:
            throw WakeApiException(u"invalid_response"_s, u"服务器响应过大"_s);
        case HttpError::Kind::Status:
        case HttpError::Kind::Cancelled:
            break;
        }
        throw;
    }
    if (response.body.size() > maxReplyBytes) {
        throw WakeApiException(u"invalid_response"_s, u"服务器响应过大"_s);
    }

    const bool success = response.status >= 200 && response.status <= 299;
    Json reply = Json::object();
    // An empty body leaves reply as {}, so a 204 succeeds. A non-object body is an error only on
    // success; on failure it is ignored.
    if (!response.body.isEmpty()) {
        Json decoded = json::parseOrDiscarded(response.body);
        if (decoded.is_object()) {
            reply = std::move(decoded);
        } else if (success) {
            throw WakeApiException(u"invalid_response"_s, u"服务器响应格式不正确"_s);
        }
    }
    if (success) {
        co_return reply;
    }
    // A 404 without a server code means the route is absent; a 404 that carries "code" falls
    // through to the general case.
    if (response.status == 404 && !reply.contains("code")) {
        throw WakeApiException(u"unsupported"_s, u"服务器暂不支持远程开机"_s, 404);
    }
    const QString code = textMember(reply, "code");
    const QString message = textMember(reply, "message");
    // For example, a 409 reply {"code":"x"} throws code "x" with the default message and status
    // 409.
    throw WakeApiException(code.isEmpty() ? u"request_failed"_s : code,
                           message.isEmpty() ? u"开机请求失败，请重试"_s : message,
                           response.status);
}

QCoro::Task<QList<WakeTarget>> WakeApi::targets()
{
    co_return WakeTarget::listFromJson(co_await request("GET"_ba, targetsPath));
}

QCoro::Task<QList<WakeAgent>> WakeApi::agents()
{
    co_return WakeAgent::listFromJson(co_await request("GET"_ba, agentsPath));
}

QCoro::Task<QList<WakeRequest>> WakeApi::history(QString targetId)
{
    Query query;
    // Sent as a query item, so the id is encoded there rather than passed through segment.
    query.append({u"target_id"_s, targetId});
    co_return WakeRequest::listFromJson(
        co_await request("GET"_ba, requestsPath, std::nullopt, std::move(query)));
}

QCoro::Task<WakeRequest> WakeApi::requestWake(QString targetId)
{
    Json body = Json::object();
    body["target_id"] = json::toStd(targetId);
    co_return WakeRequest::fromJson(co_await request("POST"_ba, requestsPath, std::move(body)));
}

QCoro::Task<> WakeApi::updateTarget(QString targetId, QString agentId, QString mac, QString name)
{
    // segment can throw here, before any request.
    const QString path = targetsPath + segment(targetId);
    Json body = Json::object();
    body["name"] = json::toStd(name);
    body["mac"] = json::toStd(mac);
    body["agent_id"] = json::toStd(agentId);
    co_await request("PUT"_ba, path, std::move(body));
}

QCoro::Task<> WakeApi::deleteTarget(QString targetId)
{
    const QString path = targetsPath + segment(targetId);
    co_await request("DELETE"_ba, path);
}

QCoro::Task<WakeEnrollment> WakeApi::createAgent(QString name)
{
    co_return WakeEnrollment::fromJson(co_await request("POST"_ba, agentsPath, nameBody(name)));
}

QCoro::Task<WakeEnrollment> WakeApi::enableAgent(QString agentId, QString name)
{
    const QString path = agentsPath + segment(agentId) + u"/enable"_s;
    co_return WakeEnrollment::fromJson(co_await request("POST"_ba, path, nameBody(name)));
}

QCoro::Task<> WakeApi::stopAgent(QString agentId)
{
    const QString path = agentsPath + segment(agentId) + u"/stop"_s;
    // Sends an empty JSON object as the body.
    co_await request("POST"_ba, path, Json::object());
}

QCoro::Task<> WakeApi::revokeAgent(QString agentId)
{
    const QString path = agentsPath + segment(agentId);
    co_await request("DELETE"_ba, path);
}

} // namespace tessivo
