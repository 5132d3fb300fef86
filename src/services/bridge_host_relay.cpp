// The hosting side's calls to the relay: registration, frame upload, the
// command long poll and its results, and the viewers' demand.
#include "services/tessivo_bridge_service.h"
#include "utils/platform_capabilities.h"

#include "models/app_error.h"
#include "platform/clock.h"
#include "platform/http_client_factory.h"
#include "platform/preferences.h"
#include "services/bridge_keys.h"
#include "utils/server_address.h"

#include <QCryptographicHash>
#include <QUrlQuery>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessivo {

// Named, not anonymous: coroutines of this file keep its helper types
// across a suspension, and a frame compiled in a batch may not hold a
// type of an anonymous namespace.
namespace bridge_host_relay_detail {

/// A client used for one call only, closed on every way out.
struct OneOffHostClient {
    std::unique_ptr<HttpClient> client;
    ~OneOffHostClient()
    {
        if (client) {
            client->close(true);
        }
    }
};

QUrl hostUrl(const QUrl& base, const QString& path, const QUrlQuery& query = {})
{
    QUrl url = base;
    url.setPath(path);
    if (!query.isEmpty()) {
        url.setQuery(query);
    }
    return url;
}

QUrlQuery hostQuery(const QString& deviceId, const QString& hostToken)
{
    QUrlQuery query;
    query.addQueryItem(u"device_id"_s, deviceId);
    query.addQueryItem(u"host_token"_s, hostToken);
    return query;
}

/// A transport failure with `address` in place of the request's own URL,
/// which carries the host token in its query.
[[noreturn]] void rethrowWithAddress(const HttpError& error, const QUrl& address)
{
    throw HttpError(error.kind(), error.message(), address, error.statusCode());
}

void requireStatus(const HttpResponse& response, int wanted, const QString& what, const QUrl& base)
{
    if (response.status != wanted) {
        throw HttpError::status(response.status, what + QString::number(response.status), base);
    }
}

Json jsonObjectBody(const QByteArray& body, const char* what)
{
    const Json reply = json::parse(body);
    json::requireObject(reply, what);
    return reply;
}

QByteArray jsonBytes(const Json& body)
{
    return QByteArray::fromStdString(body.dump());
}

const QByteArray kJsonType = "application/json; charset=utf-8"_ba;

} // namespace bridge_host_relay_detail
using namespace bridge_host_relay_detail;

QCoro::Task<HttpResponse> TessivoBridgeService::postHostOnce(QUrl base, QString path, Json body)
{
    HttpClientOptions options;
    options.connectLimit = m_limits.hostConnect;
    OneOffHostClient oneOff{m_deps.http.create(options)};
    HttpRequest request = HttpRequest::post(hostUrl(base, path), jsonBytes(body), kJsonType);
    request.headersLimit = m_limits.hostReply;
    request.bodyLimit = m_limits.hostReply;
    try {
        HttpResponse response = co_await oneOff.client->send(std::move(request));
        co_return response;
    } catch (const HttpError& error) {
        rethrowWithAddress(error, base);
    }
}

QCoro::Task<std::optional<QString>>
TessivoBridgeService::registerPreviewHost(HostRegistration registration)
{
    // Read fresh, not through the cache: a server just changed in the
    // settings must receive the registration at once. Not written back.
    const QUrl base = freshSignalingApiBase();

    Json trusted = Json::array();
    for (const QString& id : registration.trustedViewerIds) {
        trusted.push_back(json::toStd(id));
    }
    Json body = Json::object();
    body["device_id"] = json::toStd(registration.deviceId);
    body["endpoint"] = json::toStd(registration.endpoint);
    body["platform"] = PlatformCapabilities::current().platformName().toStdString();
    body["hostname"] = json::toStd(registration.hostname);
    body["password_hash"] = json::toStd(hashAccessSecret(registration.accessPassword));
    body["auto_accept"] = registration.autoAccept;
    body["trusted_viewers"] = std::move(trusted);
    body["auth_token"] =
        registration.accountToken ? Json(json::toStd(*registration.accountToken)) : Json(nullptr);
    body["host_token"] = registration.previousHostToken
                             ? Json(json::toStd(*registration.previousHostToken))
                             : Json(nullptr);
    body["on_demand_capture"] = registration.onDemandCapture;

    const HttpResponse response =
        co_await postHostOnce(base, u"/api/preview/register"_s, std::move(body));
    requireStatus(response, 200, u"register failed: "_s, base);
    if (response.body.isEmpty()) {
        co_return std::nullopt;
    }
    const Json reply = jsonObjectBody(response.body, "注册结果");
    std::optional<QString> token = json::optionalString(reply, "host_token");
    // An empty token authorises nothing; handing it back later would only
    // make the relay refuse the next registration.
    if (token && token->isEmpty()) {
        token.reset();
    }
    co_return token;
}

QCoro::Task<> TessivoBridgeService::unregisterPreviewHost(QString deviceId, QString hostToken)
{
    const QUrl base = freshSignalingApiBase();

    Json body = Json::object();
    body["device_id"] = json::toStd(deviceId);
    body["host_token"] = json::toStd(hostToken);

    const HttpResponse response =
        co_await postHostOnce(base, u"/api/preview/unregister"_s, std::move(body));
    requireStatus(response, 200, u"unregister failed: "_s, base);
}

QCoro::Task<qint64> TessivoBridgeService::uploadRelayPreviewFrame(HostFrameUpload frame)
{
    const QUrl base = signalingApiBase();
    // The slot is held for the whole upload; so is the shared client, so a
    // closeHostClient() meanwhile lets this upload finish.
    const std::shared_ptr<RelayFrameUpload> slot = frame.upload;
    std::shared_ptr<HttpClient> shared;
    if (slot) {
        slot->check();
    } else {
        shared = hostClient();
    }
    HttpClient& client = slot ? slot->client() : *shared;

    qint64 timestamp = frame.capturedAtMs;
    if (m_hostClockOffset) {
        timestamp -= m_hostClockOffset->offsetMs;
    }

    QUrlQuery query = hostQuery(frame.deviceId, frame.hostToken);
    query.addQueryItem(u"width"_s, QString::number(frame.width));
    query.addQueryItem(u"height"_s, QString::number(frame.height));
    query.addQueryItem(u"timestamp_ms"_s, QString::number(timestamp));
    if (frame.captureEpoch) {
        query.addQueryItem(u"capture_epoch"_s, QString::number(*frame.captureEpoch));
    }
    HttpRequest request = HttpRequest::post(hostUrl(base, u"/api/preview/host/frame"_s, query),
                                            frame.jpeg, "image/jpeg"_ba);
    request.headersLimit = m_limits.hostReply;
    request.bodyLimit = m_limits.hostReply;

    Clock& clock = m_deps.clock;
    const qint64 sentWall = clock.wallMs();
    const qint64 sentMono = clock.monotonicMs();
    HttpResponse response;
    try {
        response = co_await client.send(std::move(request));
    } catch (const HttpError& error) {
        // Cancelling the slot force-closes its client: the abort shows here.
        if (slot) {
            slot->check();
        }
        rethrowWithAddress(error, base);
    }
    if (slot) {
        slot->check();
    }
    // The round trip on the monotonic clock, so a wall-clock jump while
    // waiting cannot make it negative.
    const qint64 elapsed = std::max<qint64>(clock.monotonicMs() - sentMono, 0);
    requireStatus(response, 200, u"frame upload failed: "_s, base);
    ClockOffset::sampleFromBody(m_hostClockOffset, response.body, sentWall + elapsed, sentWall,
                                clock.monotonicMs());
    co_return elapsed;
}

QCoro::Task<std::optional<HostedRelayCommand>>
TessivoBridgeService::pollHostedCommand(QString deviceId, QString hostToken)
{
    const QUrl base = signalingApiBase();
    const std::shared_ptr<HttpClient> client = hostClient();
    HttpRequest request = HttpRequest::get(
        hostUrl(base, u"/api/preview/host/control/poll"_s, hostQuery(deviceId, hostToken)));
    // The relay holds the request open until a command arrives.
    request.headersLimit = m_limits.hostCommandPoll;
    request.bodyLimit = m_limits.hostCommandPoll;

    HttpResponse response;
    try {
        response = co_await client->send(std::move(request));
    } catch (const HttpError& error) {
        rethrowWithAddress(error, base);
    }
    if (response.status == 204) {
        co_return std::nullopt;
    }
    requireStatus(response, 200, u"command poll failed: "_s, base);
    if (response.body.isEmpty()) {
        co_return std::nullopt;
    }
    co_return HostedRelayCommand::fromJson(jsonObjectBody(response.body, "控制命令"));
}

QCoro::Task<> TessivoBridgeService::submitHostedCommandResult(QString commandId, QString deviceId,
                                                              QString hostToken, bool ok,
                                                              std::optional<QString> text)
{
    const QUrl base = signalingApiBase();
    const std::shared_ptr<HttpClient> client = hostClient();
    Json body = Json::object();
    body["command_id"] = json::toStd(commandId);
    body["ok"] = ok;
    // A kind without a result text sends no "text" at all, not an empty one.
    if (text) {
        body["text"] = json::toStd(*text);
    }
    HttpRequest request = HttpRequest::post(
        hostUrl(base, u"/api/preview/host/control/result"_s, hostQuery(deviceId, hostToken)),
        jsonBytes(body), kJsonType);
    request.totalLimit = m_limits.hostResult;

    HttpResponse response;
    try {
        response = co_await client->send(std::move(request));
    } catch (const HttpError& error) {
        rethrowWithAddress(error, base);
    }
    requireStatus(response, 200, u"command result failed: "_s, base);
}

QCoro::Task<HostedScreenDemand> TessivoBridgeService::pollHostedScreenDemand(QString deviceId,
                                                                             QString hostToken)
{
    HttpClientOptions options;
    options.connectLimit = m_limits.hostDemand;
    OneOffHostClient oneOff{m_deps.http.create(options)};
    const QUrl base = signalingApiBase();
    HttpRequest request = HttpRequest::get(
        hostUrl(base, u"/api/preview/host/viewers"_s, hostQuery(deviceId, hostToken)));
    request.totalLimit = m_limits.hostDemand;

    HttpResponse response;
    try {
        response = co_await oneOff.client->send(std::move(request));
    } catch (const HttpError& error) {
        rethrowWithAddress(error, QUrl());
    }
    if (response.status == 404) {
        throw HttpError::status(404, u"中继服务器需更新以支持按需屏幕共享，局域网直连仍可用"_s);
    }
    if (response.status != 200) {
        throw HttpError::status(response.status,
                                u"观看状态查询失败："_s + QString::number(response.status));
    }
    co_return HostedScreenDemand::fromJson(json::parse(response.body));
}

} // namespace tessivo
