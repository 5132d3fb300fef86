// The JSON calls to the server's account API, and the saved account session.
#include "services/tessivo_bridge_service.h"
#include "utils/platform_capabilities.h"

#include "models/app_error.h"
#include "models/json_read.h"
#include "platform/http_client_factory.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "services/bridge_failure_text.h"
#include "services/bridge_keys.h"
#include "services/one_off_client.h"

#include <QStringDecoder>

using namespace Qt::StringLiterals;


namespace tessivo {

namespace {

/// The user text of a failure to reach the server at `base`; failures that
/// are not about reaching it pass through unchanged. Called inside a handler.
[[noreturn]] void rethrowAsUserText(const HttpError& error, const QUrl& base)
{
    // Only TLS and socket failures are rewritten into user text; each keeps its kind and is tied
    // to `base`. Any other kind reaches the default branch, where the bare `throw;` rethrows the
    // exception being handled, so this must be called from inside a catch block.
    switch (error.kind()) {
    case HttpError::Kind::Tls:
        throw HttpError(HttpError::Kind::Tls, tlsFailureText(error.message(), base), base);
    case HttpError::Kind::Socket: {
        SocketFailureDetails details;
        // A socket error may carry no address of its own, and then the server base stands in so
        // the details always name a host. The port falls back by scheme: an https base with no
        // explicit port gives 443, and an http one gives 80.
        const QUrl target = error.url().isEmpty() ? base : error.url();
        details.address = target.host();
        details.port = target.port(target.scheme() == u"https"_s ? 443 : 80);
        details.osMessage = error.message();
        throw HttpError(HttpError::Kind::Socket, socketFailureText(base, details), base);
    }
    default:
        throw;
    }
}

// Decodes strictly. Any invalid UTF-8 sequence sets the decoder's error flag, and the reply is
// rejected as bad_response rather than shown with replacement characters. An empty body decodes to
// an empty string with no error.
QString decodeUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw AppError(u"服务器返回的内容不是有效的 UTF-8 文本"_s, u"bad_response"_s);
    }
    return text;
}

} // namespace

// Every JSON call goes through here with a fresh client bounded by the API connect and reply
// limits, held by OneOffClient for the life of this coroutine. The path replaces any path `base`
// had, so base should carry only scheme, host and port. A non-200 reply becomes a status error; an
// empty 200 body gives an empty object; a body that is not a JSON object is a bad_response
// AppError.
QCoro::Task<Json> TessivoBridgeService::sendJson(QString method, QUrl base, QString path,
                                                 QString bearerToken, std::optional<Json> body)
{
    HttpClientOptions options;
    options.connectLimit = m_limits.apiConnect;
    options.totalLimit = m_limits.apiReply;
    OneOffClient oneOff{m_deps.http.create(options)};

    QUrl url = base;
    url.setPath(path);
    HttpRequest request;
    // toLatin1 is enough for method names such as GET and POST, which are plain ASCII.
    request.method = method.toLatin1();
    request.url = url;
    // The content type header goes only with a body, so the GET call sends neither.
    if (body) {
        request.body = QByteArray::fromStdString(body->dump());
        request.headers.append({"Content-Type"_ba, "application/json; charset=utf-8"_ba});
    }
    // An empty token means an anonymous call such as login or register, which is sent with no
    // authorization header.
    if (!bearerToken.isEmpty()) {
        request.headers.append({"authorization"_ba, "Bearer "_ba + bearerToken.toUtf8()});
    }

    HttpResponse response;
    try {
        response = co_await oneOff.client->send(request);
    } catch (const HttpError& error) {
        // rethrowAsUserText never returns, so `response` is read only after a successful send.
        rethrowAsUserText(error, base);
    }
    // Decoding runs before the status check, so an error body that is not UTF-8 fails as
    // bad_response rather than as a status error.
    const QString text = decodeUtf8(response.body);
    if (response.status != 200) {
        // The server's message reaches the caller unchanged: the account
        // holder recognises an expired login by its words.
        throw HttpError::status(response.status, extractApiMessage(text), base);
    }
    if (text.isEmpty()) {
        co_return Json::object();
    }
    // parseOrDiscarded marks a parse failure with a discarded value instead of throwing. Arrays
    // and scalars are refused too, so callers can always use find on the reply.
    Json reply = json::parseOrDiscarded(text.toUtf8());
    if (reply.is_discarded() || !reply.is_object()) {
        throw AppError(u"服务器响应格式错误"_s, u"bad_response"_s);
    }
    co_return reply;
}

// With no endpoint, the base is looked up through getApiBaseUri on each call. A caller that
// already has one, as upsertAccountPresence does, passes it and skips the lookup.
QCoro::Task<Json> TessivoBridgeService::postJson(Json body, QString path, QString bearerToken,
                                                 std::optional<QUrl> endpoint)
{
    // No co_await inside a conditional expression: g++ 12 miscompiles it.
    QUrl base;
    if (endpoint) {
        base = *endpoint;
    } else {
        base = co_await getApiBaseUri();
    }
    co_return co_await sendJson(u"POST"_s, base, path, bearerToken, std::move(body));
}

// Only the account device list is fetched with GET, and the base is used as given with no lookup.
QCoro::Task<Json> TessivoBridgeService::getJson(QString bearerToken, QUrl apiBase)
{
    co_return co_await sendJson(u"GET"_s, apiBase, u"/api/account/devices"_s, bearerToken,
                                std::nullopt);
}

// ---- account calls ----------------------------------------------------------

QCoro::Task<AccountSession> TessivoBridgeService::loginAccount(QString username, QString password)
{
    // Bodies are built before the co_await: g++ 12 mishandles braced JSON
    // temporaries inside a co_await expression.
    Json body = Json::object();
    // The username is trimmed, but the password is sent exactly as typed, so spaces around or
    // inside it count.
    body["username"] = json::toStd(username.trimmed());
    body["password"] = json::toStd(password);
    const Json reply = co_await postJson(std::move(body), u"/api/account/login"_s);
    // fromServerJson builds the session from the reply object; saving it is left to the caller
    // through saveAccountSession.
    co_return AccountSession::fromServerJson(reply);
}

QCoro::Task<AccountSession> TessivoBridgeService::registerAccount(QString username, QString password,
                                                                  QString displayName)
{
    Json body = Json::object();
    body["username"] = json::toStd(username.trimmed());
    body["password"] = json::toStd(password);
    body["display_name"] = json::toStd(displayName.trimmed());
    const Json reply = co_await postJson(std::move(body), u"/api/account/register"_s);
    co_return AccountSession::fromServerJson(reply);
}

QCoro::Task<> TessivoBridgeService::deleteAccount(QString password)
{
    // The token comes from the saved session. With no saved login, or a saved login missing its
    // token, the call is refused before any request is sent.
    const std::optional<AccountSession> session = co_await getSavedAccountSession();
    if (!session) {
        throw AppError(u"登录状态已失效，请重新登录后再试"_s, u"state_error"_s);
    }
    // The reply body is not needed; the caller clears the saved session.
    Json body = Json::object();
    body["password"] = json::toStd(password);
    // A wrong password comes back from sendJson as a status HttpError carrying the server's
    // message.
    co_await postJson(std::move(body), u"/api/account/delete"_s, session->token);
}

QCoro::Task<> TessivoBridgeService::upsertAccountPresence(AccountSession session, QUrl apiBase)
{
    // Every std::exception is swallowed here, including a failure to read the local device info,
    // so the listing never fails because presence could not be posted.
    try {
        const DeviceInfo device = co_await getLocalDeviceInfo();
        Json body = Json::object();
        body["device_id"] = json::toStd(device.deviceId.trimmed());
        // The platform name comes from the local capabilities, not from the device info.
        body["platform"] = PlatformCapabilities::current().platformName().toStdString();
        body["hostname"] = json::toStd(device.hostname.trimmed());
        co_await postJson(std::move(body), u"/api/account/presence"_s, session.token, apiBase);
    } catch (const std::exception&) {
        // Presence is best effort; the device list is what the caller needs.
    }
}

QCoro::Task<QList<AccountDevice>> TessivoBridgeService::listAccountDevices(QUrl apiBase,
                                                                          AccountSession session)
{
    // Presence is posted before the listing, with the same apiBase and token.
    co_await upsertAccountPresence(session, apiBase);
    const Json reply = co_await getJson(session.token, apiBase);
    QList<AccountDevice> devices;
    const auto list = reply.find("devices");
    // A missing or null devices field means an empty list; any other non-array type is a malformed
    // reply.
    if (list == reply.end() || list->is_null()) {
        co_return devices;
    }
    if (!list->is_array()) {
        throw AppError(u"服务器响应格式错误"_s, u"bad_response"_s);
    }
    for (const Json& item : *list) {
        if (!item.is_object()) {
            throw AppError(u"服务器响应格式错误"_s, u"bad_response"_s);
        }
        AccountDevice device = AccountDevice::fromJson(item);
        // Entries with an empty device id are dropped silently, while a non-object entry fails the
        // whole listing.
        if (!device.deviceId.isEmpty()) {
            devices.append(std::move(device));
        }
    }
    co_return devices;
}

// ---- saved account session --------------------------------------------------

QCoro::Task<> TessivoBridgeService::saveAccountSession(AccountSession session)
{
    // The token lives only in the secure store; the rest is not secret.
    co_await m_deps.secureStore.write(bridge_keys::accountToken, session.token);
    // The preferences are written only after the secure-store write completes. If that write
    // throws, the earlier non-secret fields stay in place.
    Preferences& prefs = m_deps.preferences;
    prefs.setString(bridge_keys::accountUserId, session.userId);
    prefs.setString(bridge_keys::accountUsername, session.username);
    prefs.setString(bridge_keys::accountDisplayName, session.displayName);
}

QCoro::Task<std::optional<AccountSession>> TessivoBridgeService::getSavedAccountSession()
{
    Preferences& prefs = m_deps.preferences;
    const QString userId = prefs.getString(bridge_keys::accountUserId, QString());
    const QString username = prefs.getString(bridge_keys::accountUsername, QString());
    // Both user id and username must be present. The token is read only after that, so no
    // secure-store access happens when no session was saved.
    if (userId.isEmpty() || username.isEmpty()) {
        co_return std::nullopt;
    }
    const std::optional<QString> token = co_await m_deps.secureStore.read(bridge_keys::accountToken);
    // An empty token counts as no session, the same as a missing one.
    if (!token || token->isEmpty()) {
        co_return std::nullopt;
    }
    AccountSession session;
    session.token = *token;
    session.userId = userId;
    session.username = username;
    const QString displayName = prefs.getString(bridge_keys::accountDisplayName, QString());
    // An empty saved display name falls back to the username.
    session.displayName = displayName.isEmpty() ? username : displayName;
    co_return session;
}

QCoro::Task<> TessivoBridgeService::clearSavedAccountSession()
{
    // The preferences are removed first. Even if the secure-store removal below fails,
    // getSavedAccountSession then reports no session, because it needs user id and username before
    // it reads the token.
    Preferences& prefs = m_deps.preferences;
    prefs.remove(bridge_keys::accountUserId);
    prefs.remove(bridge_keys::accountUsername);
    prefs.remove(bridge_keys::accountDisplayName);
    co_await m_deps.secureStore.remove(bridge_keys::accountToken);
}

// Gives the token only when the full saved session can be read, so a token left behind without a
// user id or username is not returned.
QCoro::Task<std::optional<QString>> TessivoBridgeService::getAccountToken()
{
    const std::optional<AccountSession> session = co_await getSavedAccountSession();
    if (!session) {
        co_return std::nullopt;
    }
    co_return session->token;
}

} // namespace tessivo
