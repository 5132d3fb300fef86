// Opening a viewer's session on a peer (by device id or LAN address), its
// bookkeeping and its end.
#include "services/tessivo_bridge_service.h"
#include "utils/platform_capabilities.h"

#include "models/app_error.h"
#include "models/json_read.h"
#include "platform/clock.h"
#include "platform/http_client_factory.h"
#include "services/bridge_failure_text.h"
#include "services/one_off_client.h"
#include "utils/debug_log.h"
#include "utils/endpoint_scope.h"

#include <QCryptographicHash>

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace tessivo {

// Named, not anonymous: coroutines of this file keep its helper types
// across a suspension, and a frame compiled in a batch may not hold a
// type of an anonymous namespace.
namespace bridge_connect_detail {

using Json = nlohmann::ordered_json;

// Port used when a typed direct address has no port, or has one that does not parse as a number.
constexpr int kDirectDefaultPort = 21116;
// Cap on reply bodies of one-off and trust requests: 1024 × 1024 = 1,048,576 bytes.
constexpr qint64 kSmallReplyBytes = 1024 * 1024;

const QString kWrongIdText = u"设备ID必须是9位数字"_s;

void connectLog(const QString& text)
{
    debugPrint(tags::app, text);
}

// Options for a short-lived client. One limit bounds connecting, and bodies are capped at
// kSmallReplyBytes; the other limits are set on each request.
HttpClientOptions oneOffOptions(std::chrono::milliseconds connect)
{
    HttpClientOptions options;
    options.connectLimit = connect;
    options.maxBodyBytes = kSmallReplyBytes;
    return options;
}

/// Nine ASCII digits, the first 1 to 9: anything else could reach another
/// path of the server than the resolve of one device.
bool isDeviceId(const QString& id)
{
    // "123456789" passes, while "012345678", "12345678" and "12345678a" fail. Full-width and other
    // non-ASCII digits fail as well, since only the ASCII range is accepted.
    if (id.size() != 9 || id.front() == u'0') {
        return false;
    }
    return std::all_of(id.cbegin(), id.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

std::optional<Json> jsonObject(const QByteArray& body)
{
    // Gives nullopt for unparsable text and also for valid JSON that is not an object, such as an
    // array.
    Json json = json::parseOrDiscarded(body);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    return json;
}

bool isTrue(const Json& object, const char* key)
{
    // Only a JSON boolean true counts; a string "true" or the number 1 gives false.
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::optional<QString> optionalText(const Json& object, const char* key)
{
    const auto it = object.find(key);
    // A non-string value reads as absent. readResolveReply rejects such types on its own before it
    // calls this.
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

bool isIosPlatform(const std::optional<QString>& platform)
{
    // The test ignores case, and an absent platform becomes empty, which is not iOS. The substring
    // test also matches values such as "ios-tablet".
    const QString lower = platform.value_or(QString()).toLower();
    return lower == u"ios"_s || lower == u"iphone"_s || lower == u"ipad"_s ||
           lower.contains(u"ios"_s);
}

/// The resolve's body; built outside the coroutine (g++ 12 and brace lists).
Json resolveBody(const QString& password, const QString& requesterId,
                 const std::optional<QString>& accountToken, const QString& passwordHash)
{
    Json body = Json::object();
    // With no password, null is sent in place of the hash, and the hash argument is not used.
    body["password_hash"] = password.isEmpty() ? Json(nullptr) : Json(passwordHash.toStdString());
    body["requester_id"] = requesterId.toStdString();
    // A missing account token is sent as null. The hostname and OS fields are always sent as null.
    body["auth_token"] = accountToken ? Json(accountToken->toStdString()) : Json(nullptr);
    body["requester_hostname"] = nullptr;
    body["requester_peer_os"] = nullptr;
    return body;
}

Json trustBody(const DeviceInfo& device, const std::optional<QString>& password)
{
    Json body = Json::object();
    // This body uses camelCase keys, unlike the snake_case resolve body.
    body["deviceId"] = device.deviceId.toStdString();
    body["hostname"] = device.hostname.toStdString();
    body["peerOs"] = PlatformCapabilities::current().platformName().toStdString();
    if (password) {
        // The LAN host checks the password as typed; it is plain HTTP on
        // the local network, as the host speaks it.
        body["password"] = password->toStdString();
    }
    return body;
}

/// The answer without its endpoint, and the endpoint's text when the
/// viewer was admitted.
std::pair<PreviewResolveResult, QString> readResolveReply(const HttpResponse& reply)
{
    // A non-200 status or a non-object body gives a plain negative answer, never an exception, so
    // resolvePreviewEndpoint turns it into not-found.
    if (reply.status != 200) {
        return {PreviewResolveResult::negative(), {}};
    }
    const std::optional<Json> json = jsonObject(reply.body);
    if (!json) {
        return {PreviewResolveResult::negative(), {}};
    }
    // A text field of another type is a malformed answer, not a missing one:
    // an admitted session without its endpoint would show the demo picture.
    for (const char* key : {"endpoint", "platform", "hostname"}) {
        const auto it = json->find(key);
        if (it != json->end() && !it->is_null() && !it->is_string()) {
            return {PreviewResolveResult::negative(), {}};
        }
    }
    PreviewResolveResult result;
    // found and authorized each need boolean true; any other value counts as false.
    result.found = isTrue(*json, "found");
    result.authorized = isTrue(*json, "authorized");
    result.platform = optionalText(*json, "platform");
    result.hostname = optionalText(*json, "hostname");
    QString endpoint;
    // The endpoint is kept only for an admitted viewer. For a peer that is found but not
    // authorized, it is dropped even if present.
    if (result.found && result.authorized) {
        endpoint = optionalText(*json, "endpoint").value_or(QString());
    }
    return {result, endpoint};
}

// A typed LAN address split into host and port; base is valid only when both pass the checks in
// parseDirectAddress.
struct DirectAddress {
    QString host; ///< as typed
    int port = kDirectDefaultPort;
    QUrl base;    ///< "http://" canonical host ":" port, or invalid
    QString shown() const { return host + u':' + QString::number(port); }
};

// Splits at the first colon. "h:8080" gives host "h" and port 8080. "h" alone and "h:abc" both
// keep 21116, the latter because toInt fails. A port outside 1..65535, such as 0 or 70000, leaves
// base invalid.
DirectAddress parseDirectAddress(const QString& address)
{
    DirectAddress out;
    const qsizetype colon = address.indexOf(u':');
    out.host = colon < 0 ? address : address.left(colon);
    if (colon >= 0) {
        bool ok = false;
        const int port = address.mid(colon + 1).toInt(&ok);
        if (ok) {
            out.port = port;
        }
    }
    // Only a dotted IPv4 address in plain decimal is reached: a typed name
    // would be looked up, and "010" may be read as octal elsewhere.
    const std::optional<QString> host = normalizedDirectAddress(out.host);
    // base is set only when normalizedDirectAddress accepts the host. It carries the normalised
    // form, while shown() keeps the typed one.
    if (host && out.port >= 1 && out.port <= 65535) {
        out.base.setScheme(u"http"_s);
        out.base.setHost(*host);
        out.base.setPort(out.port);
    }
    return out;
}

} // namespace bridge_connect_detail
using namespace bridge_connect_detail;

// Gives the lower-case hex SHA-256 of the UTF-8 text, always 64 characters. An empty text still
// yields a digest.
QString TessivoBridgeService::hashAccessSecret(const QString& text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QUrl TessivoBridgeService::normalizeFrameUri(const QString& text)
{
    QString withScheme = text.trimmed();
    if (!withScheme.startsWith(u"http://"_s, Qt::CaseInsensitive) &&
        !withScheme.startsWith(u"https://"_s, Qt::CaseInsensitive)) {
        withScheme.prepend(u"http://"_s);
    }
    QUrl url(withScheme, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return {};
    }
    if (url.path().isEmpty() || url.path() == u"/"_s) {
        url.setPath(u"/frame.jpg"_s);
    }
    return url;
}

// ---- session lookups --------------------------------------------------------

bool TessivoBridgeService::isSessionTerminated(const QString& sessionId) const
{
    // An id stays in this set after termination or disconnect until openSessionEntries reuses it,
    // so late replies can see that the session ended.
    return m_terminatedSessions.contains(sessionId);
}

std::optional<QString> TessivoBridgeService::peerPlatformForSession(const QString& sessionId) const
{
    const auto it = m_sessionPlatforms.constFind(sessionId);
    return it == m_sessionPlatforms.cend() ? std::nullopt : std::optional<QString>(*it);
}

std::optional<QUrl> TessivoBridgeService::sessionEndpoint(const QString& sessionId) const
{
    const auto it = m_sessionEndpoints.constFind(sessionId);
    return it == m_sessionEndpoints.cend() ? std::nullopt : std::optional<QUrl>(*it);
}

std::optional<QString> TessivoBridgeService::sessionToken(const QString& sessionId) const
{
    const auto it = m_sessionTokens.constFind(sessionId);
    return it == m_sessionTokens.cend() ? std::nullopt : std::optional<QString>(*it);
}

// Removing the endpoint makes controlTarget and resolveControlUri answer nothing for this session
// from now on.
void TessivoBridgeService::terminateSession(const QString& sessionId)
{
    // The token and platform stay until disconnect.
    m_terminatedSessions.insert(sessionId);
    m_sessionEndpoints.remove(sessionId);
    m_socketFailureSince.remove(sessionId);
}

std::optional<qint64> TessivoBridgeService::socketFailureSince(const QString& sessionId) const
{
    const auto it = m_socketFailureSince.constFind(sessionId);
    return it == m_socketFailureSince.cend() ? std::nullopt : std::optional<qint64>(*it);
}

void TessivoBridgeService::setSocketFailureSince(const QString& sessionId,
                                                 std::optional<qint64> sinceMs)
{
    // nullopt clears the mark; a value replaces any earlier one.
    if (sinceMs) {
        m_socketFailureSince.insert(sessionId, *sinceMs);
    } else {
        m_socketFailureSince.remove(sessionId);
    }
}

// No endpoint means no target. The token is optional, so a target exists before trust has issued
// one.
SessionControlCalls::Target TessivoBridgeService::controlTarget(const QString& sessionId) const
{
    const std::optional<QUrl> endpoint = sessionEndpoint(sessionId);
    if (!endpoint) {
        return std::nullopt;
    }
    return SessionControlTarget{*endpoint, sessionToken(sessionId)};
}

std::optional<QUrl> TessivoBridgeService::resolveControlUri(const QString& sessionId,
                                                            const QString& path) const
{
    const SessionControlCalls::Target target = controlTarget(sessionId);
    if (!target) {
        connectLog(u"_resolveControlUri: no endpoint for session "_s + sessionId);
        return std::nullopt;
    }
    return target->url(path);
}

// Resets every per-session entry except the platform, so an id reused after termination starts
// with no old token or failure mark. After this, only trustViewerOnRemote sets the token.
void TessivoBridgeService::openSessionEntries(const QString& sessionId,
                                              const std::optional<QUrl>& endpoint)
{
    m_terminatedSessions.remove(sessionId);
    m_socketFailureSince.remove(sessionId);
    m_sessionTokens.remove(sessionId);
    if (endpoint) {
        m_sessionEndpoints.insert(sessionId, *endpoint);
    } else {
        m_sessionEndpoints.remove(sessionId);
    }
}

// ---- resolve and trust --------------------------------------------------------

QCoro::Task<PreviewResolveResult>
TessivoBridgeService::resolvePreviewEndpoint(QString peerDeviceId, QString password,
                                             QString requesterDeviceId)
{
    // The resolve limit depends on whether a password was given; both values come from m_limits.
    const QUrl base = co_await getApiBaseUri();
    const std::chrono::milliseconds limit =
        password.isEmpty() ? m_limits.resolveWithoutPassword : m_limits.resolveWithPassword;

    std::optional<QString> accountToken;
    try {
        // Any failure reading the token leaves it unset, and the resolve then goes out without
        // one.
        accountToken = co_await getAccountToken();
    } catch (const std::exception& error) {
        // A keychain that does not answer must not keep the viewer from a peer.
        connectLog(u"resolve: account token unavailable: "_s + QString::fromUtf8(error.what()));
    }

    QUrl url = base;
    // The device id is percent-encoded into the path and the query is cleared, so the URL reaches
    // only the resolve path for that id.
    url.setPath(u"/api/preview/resolve/"_s + QString::fromLatin1(QUrl::toPercentEncoding(peerDeviceId)),
                QUrl::TolerantMode);
    url.setQuery(QString());
    const Json body = resolveBody(password, requesterDeviceId, accountToken,
                                  hashAccessSecret(password));
    HttpRequest request = HttpRequest::post(url, QByteArray::fromStdString(body.dump()),
                                            "application/json; charset=utf-8");
    // The chosen limit bounds both connecting and the wait for headers; the body wait uses
    // apiReply.
    request.headersLimit = limit;
    request.bodyLimit = m_limits.apiReply;

    OneOffClient oneOff{m_deps.http.create(oneOffOptions(limit))};
    HttpResponse reply;
    try {
        reply = co_await oneOff.client->send(std::move(request));
    } catch (const HttpError& error) {
        // Time-outs, TLS failures and socket failures become user-facing errors. Any other
        // HttpError is answered as a peer that was not found.
        switch (error.kind()) {
        case HttpError::Kind::TimedOut:
            throw HttpError(HttpError::Kind::TimedOut,
                            u"连接超时：服务器未及时响应，请检查网络或稍后重试"_s, base);
        case HttpError::Kind::Tls:
            throw HttpError(HttpError::Kind::Tls, tlsFailureText(error.message(), base), base);
        case HttpError::Kind::Socket: {
            SocketFailureDetails details;
            details.address = base.host();
            // Unlike rethrowAsUserText, this always names the API base, never the error's own URL.
            details.port = base.port(base.scheme() == u"https"_s ? 443 : 80);
            details.osMessage = error.message();
            throw HttpError(HttpError::Kind::Socket, socketFailureText(base, details), base);
        }
        default:
            co_return PreviewResolveResult::negative();
        }
    }
    auto [result, endpoint] = readResolveReply(reply);
    // A non-empty endpoint that normalizeFrameUri cannot turn into a valid URL makes the whole
    // answer negative, even when found and authorized are set.
    if (!endpoint.isEmpty()) {
        const QUrl url = normalizeFrameUri(endpoint);
        if (!url.isValid()) {
            co_return PreviewResolveResult::negative();
        }
        result.endpoint = url;
    }
    co_return result;
}

QCoro::Task<> TessivoBridgeService::trustViewerOnRemote(DeviceInfo device, QString sessionId,
                                                       std::optional<QString> password)
{
    // If the session has no endpoint, because it was never opened or has been terminated, nothing
    // is sent.
    const std::optional<QUrl> url = resolveControlUri(sessionId, u"/session/trust"_s);
    if (!url) {
        co_return;
    }
    const Json body = trustBody(device, password);
    HttpRequest request = HttpRequest::post(*url, QByteArray::fromStdString(body.dump()),
                                            "application/json; charset=utf-8");
    request.totalLimit = m_limits.trustReply;
    request.maxBodyBytes = kSmallReplyBytes;
    try {
        // Sent through the shared control client rather than a one-off one; the request carries
        // its own total limit and body cap.
        const HttpResponse reply = co_await controlClient().send(std::move(request));
        // The session may have ended while the host answered.
        if (reply.status != 200 || isSessionTerminated(sessionId)) {
            co_return;
        }
        const std::optional<Json> json = jsonObject(reply.body);
        if (!json) {
            co_return;
        }
        // Only a non-empty string token is stored. Without one, connectDirectIp treats the trust
        // as refused.
        const std::optional<QString> token = optionalText(*json, "session_token");
        if (token && !token->isEmpty()) {
            m_sessionTokens.insert(sessionId, *token);
        }
    } catch (const std::exception& error) {
        // Errors are logged, not thrown, so callers check m_sessionTokens to learn the outcome.
        connectLog(u"_trustViewerOnRemote failed: "_s + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> TessivoBridgeService::notifyViewerEnd(std::optional<QUrl> url)
{
    if (!url) {
        co_return;
    }
    // The POST has an empty body, and the one-off client is bounded by the same notice limit as
    // the request.
    HttpRequest request = HttpRequest::post(*url, QByteArray(), "application/json; charset=utf-8");
    request.totalLimit = m_limits.viewerEndNotice;
    OneOffClient oneOff{m_deps.http.create(oneOffOptions(m_limits.viewerEndNotice))};
    try {
        co_await oneOff.client->send(std::move(request));
    } catch (const std::exception&) {
        // The endpoint also ends a viewer that stops asking.
    }
}

QCoro::Task<> TessivoBridgeService::logConnectSuccess(ConnectionRecord record)
{
    try {
        // The scope is looked up only after a success, and both the lookup and the write fall
        // under the catch.
        record.endpointScope = co_await apiBaseScope();
        prependConnectionRecord(record);
    } catch (const std::exception& error) {
        // The peer admitted us: a log that cannot be read must not undo that.
        connectLog(u"connection log not written: "_s + QString::fromUtf8(error.what()));
    }
}

// ---- connect ------------------------------------------------------------------

QCoro::Task<QString> TessivoBridgeService::connectToPeer(QString peerDeviceId, QString password)
{
    // Checked before any lookup, so an id that could reach another server path is never sent.
    if (!isDeviceId(peerDeviceId)) {
        throw AppError(kWrongIdText, u"invalid_device_id"_s);
    }
    const DeviceInfo device = co_await getLocalDeviceInfo();
    const PreviewResolveResult answer =
        co_await resolvePreviewEndpoint(peerDeviceId, password, device.deviceId);
    if (!answer.found) {
        throw AppError(u"未找到在线设备，请确认对方已启动共享服务"_s, u"not_found"_s);
    }
    if (!answer.authorized) {
        // An unauthorized answer means a wrong password when one was typed; otherwise it means a
        // refusal or an unanswered prompt.
        if (!password.isEmpty()) {
            throw AppError(u"连接密码错误"_s, u"wrong_password"_s);
        }
        throw AppError(u"对方拒绝了连接请求或未在规定时间内响应"_s, u"rejected"_s);
    }
    if (isIosPlatform(answer.platform)) {
        throw AppError(u"当前 iPhone/iPad 端仅支持发起连接，不支持被远程控制"_s,
                       u"unsupported_peer"_s);
    }

    // The id is "session-" followed by the current wall-clock milliseconds.
    const QString sessionId = u"session-"_s + QString::number(m_deps.clock.wallMs());
    // An answer with no endpoint leaves the session without one, and trustViewerOnRemote then
    // sends nothing.
    openSessionEntries(sessionId, answer.endpoint);

    // These fallbacks feed the record and the trusted-peer entry; the platform stored for the
    // session uses "unknown" instead.
    const QString hostname = answer.hostname.value_or(u"远程设备 "_s + peerDeviceId);
    const QString platform = answer.platform.value_or(u"android-preview"_s);
    try {
        const BridgeSettingsData settings = co_await loadSettings();
        // A peer is remembered only when the setting is on and a password was typed. A failure
        // here is logged and does not stop the connect.
        if (settings.rememberTrustedPeers && !password.isEmpty()) {
            co_await rememberTrustedPeer(peerDeviceId, hostname, password, platform);
        }
    } catch (const std::exception& error) {
        connectLog(u"connectToPeer: trusted peer not remembered: "_s + QString::fromUtf8(error.what()));
    }

    // The resolve already carried the password, so the trust call for a registry peer sends none.
    const std::optional<QString> noPassword;
    co_await trustViewerOnRemote(device, sessionId, noPassword);
    // The platform is stored only after the trust call, with its own fallback separate from the
    // record's.
    m_sessionPlatforms.insert(sessionId, answer.platform.value_or(u"unknown"_s));

    ConnectionRecord record;
    record.peerId = peerDeviceId;
    record.peerHostname = hostname;
    record.peerOs = platform;
    record.connectedAt = m_deps.clock.now();
    record.connectionType = ConnectionRecord::kPreviewRegistry;
    record.status = ConnectionRecord::kSuccess;
    co_await logConnectSuccess(record);
    co_return sessionId;
}

QCoro::Task<QString> TessivoBridgeService::connectDirectIp(QString address, QString password)
{
    const DirectAddress target = parseDirectAddress(address);
    QUrl probe = target.base;
    probe.setPath(u"/health"_s);
    // Guards against parseDirectAddress having left base unset, for a bad host or a port out of
    // range.
    if (!target.base.isValid() || target.base.isEmpty()) {
        // Not an address of this network: nothing is sent anywhere.
        throw AppError(u"无法连接到 "_s + target.shown() + u"（地址无效）"_s, u"invalid_address"_s);
    }
    connectLog(u"connectDirectIp: probing http://"_s + target.shown() + u"/health"_s);

    HttpRequest request = HttpRequest::get(probe);
    request.headersLimit = m_limits.directProbe;
    request.bodyLimit = m_limits.directProbe;
    HttpResponse reply;
    {
        // The one-off client lives only in this block, so it is released before the trust call.
        OneOffClient oneOff{m_deps.http.create(oneOffOptions(m_limits.directProbe))};
        try {
            reply = co_await oneOff.client->send(std::move(request));
        } catch (const HttpError& error) {
            // Time-outs and socket failures name the typed address; other HTTP errors propagate
            // unchanged.
            if (error.kind() == HttpError::Kind::TimedOut) {
                throw AppError(u"连接超时：无法连接到 "_s + target.shown() + u"，请检查 IP 和端口"_s,
                               u"timeout"_s);
            }
            if (error.kind() == HttpError::Kind::Socket) {
                throw AppError(u"无法连接到 "_s + target.shown() + u"（"_s + error.message() + u"）"_s,
                               u"socket"_s);
            }
            throw;
        }
    }
    // The host must answer 200 with a JSON object whose running field is boolean true; anything
    // else stops the connect.
    if (reply.status != 200) {
        throw AppError(u"无法连接到 "_s + target.shown() + u"（HTTP "_s +
                           QString::number(reply.status) + u"）"_s,
                       u"status"_s);
    }
    const std::optional<Json> health = jsonObject(reply.body);
    if (!health) {
        throw AppError(u"服务器响应格式错误"_s, u"bad_response"_s);
    }
    const QString platform = optionalText(*health, "platform").value_or(u"unknown"_s);
    const bool running = isTrue(*health, "running");
    connectLog(u"connectDirectIp: health OK, platform="_s + platform + u", running="_s +
        (running ? u"true"_s : u"false"_s));
    if (!running) {
        throw AppError(u"远程设备未启动共享服务"_s, u"not_running"_s);
    }

    const QString sessionId = u"direct-"_s + QString::number(m_deps.clock.wallMs());
    // The frame endpoint is the probed base with /frame.jpg. It is opened before trust so
    // resolveControlUri can find the host.
    QUrl endpoint = target.base;
    endpoint.setPath(u"/frame.jpg"_s);
    openSessionEntries(sessionId, endpoint);

    const DeviceInfo device = co_await getLocalDeviceInfo();
    const std::optional<QString> typedPassword = password;
    co_await trustViewerOnRemote(device, sessionId, typedPassword);
    // Trust swallows its own errors, so a missing token is the only sign of failure. The endpoint
    // is then removed, but the id is not marked terminated.
    if (!m_sessionTokens.contains(sessionId)) {
        m_sessionEndpoints.remove(sessionId);
        throw AppError(u"认证失败：密码错误或远程设备拒绝连接"_s, u"unauthorized"_s);
    }
    m_sessionPlatforms.insert(sessionId, platform);

    ConnectionRecord record;
    // The record keeps the address as typed, not the normalised host.
    record.peerId = address;
    record.peerHostname = u"直连 "_s + address;
    record.peerOs = platform;
    record.connectedAt = m_deps.clock.now();
    record.connectionType = ConnectionRecord::kDirectIp;
    record.status = ConnectionRecord::kSuccess;
    co_await logConnectSuccess(record);
    co_return sessionId;
}

// ---- refresh and end ----------------------------------------------------------

QCoro::Task<PreviewResolveResult>
TessivoBridgeService::refreshSessionEndpoint(QString sessionId, QString peerDeviceId,
                                             QString password)
{
    // A terminated session gets no new resolve, and so no new viewer slot.
    if (isSessionTerminated(sessionId)) {
        co_return PreviewResolveResult::negative();
    }
    if (!isDeviceId(peerDeviceId)) {
        // A direct session's peer is an address the server cannot resolve:
        // no request, the same answer as a peer the server does not know.
        co_return PreviewResolveResult::negative();
    }
    const DeviceInfo device = co_await getLocalDeviceInfo();
    const PreviewResolveResult answer =
        co_await resolvePreviewEndpoint(peerDeviceId, password, device.deviceId);
    // The check is repeated after the awaits because disconnect can run while they are suspended.
    if (isSessionTerminated(sessionId)) {
        // Disconnected while the server answered: the new endpoint must not
        // keep a viewer slot for us.
        if (answer.endpoint) {
            // The new endpoint has no token yet, so the close notice goes without one.
            const SessionControlTarget fresh{*answer.endpoint, std::nullopt};
            const std::optional<QUrl> closeUrl = fresh.url(u"/session/close"_s);
            co_await notifyViewerEnd(closeUrl);
        }
        co_return PreviewResolveResult::negative();
    }
    // Only an admitted answer with an endpoint replaces the stored endpoint and clears the
    // socket-failure mark. Any other answer leaves the session as it was and is returned to the
    // caller unchanged.
    if (answer.found && answer.authorized && answer.endpoint) {
        const std::optional<QUrl> previous = sessionEndpoint(sessionId);
        m_sessionEndpoints.insert(sessionId, *answer.endpoint);
        m_socketFailureSince.remove(sessionId);
        // When the peer has moved to a new endpoint, the old one is told to end the viewer.
        if (previous && *previous != *answer.endpoint) {
            const SessionControlTarget old{*previous, std::nullopt};
            const std::optional<QUrl> closeUrl = old.url(u"/session/close"_s);
            co_await notifyViewerEnd(closeUrl);
        }
    }
    co_return answer;
}

QCoro::Task<> TessivoBridgeService::disconnect(QString sessionId)
{
    // The address is worked out while the session's entries still exist.
    const std::optional<QUrl> closeUrl = resolveControlUri(sessionId, u"/session/close"_s);
    // The id stays marked as terminated so pending refreshes and trust replies see the end;
    // openSessionEntries clears the mark if the id is used again.
    m_terminatedSessions.insert(sessionId);
    m_sessionEndpoints.remove(sessionId);
    m_sessionTokens.remove(sessionId);
    m_sessionPlatforms.remove(sessionId);
    m_socketFailureSince.remove(sessionId);
    // The notice is sent last, after every entry is cleared, so a slow or failing host does not
    // delay the local end of the session.
    co_await notifyViewerEnd(closeUrl);
}

} // namespace tessivo
