/*
 * Sends a viewer's remote-control commands to a host as small HTTP calls and reads the two kinds
 * of reply it fetches. Each command checks its target and numbers, then builds a JSON body with
 * helpers kept outside the coroutines. It then goes through postControl, which posts with the
 * reply limit and turns any status, parse or transport failure into false.
 * SessionControlTarget::url puts the path and the session token on the endpoint. The clipboard and
 * display fetches use GET with their own body caps and fall back to nothing or to the main display
 * alone.
 */
#include "services/session_control_calls.h"

#include "models/json_read.h"
#include "platform/http_client.h"
#include "utils/debug_log.h"

#include <QUrlQuery>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

// The single name given when the host's display list cannot be had.
const QString kMainDisplay = u"主显示器"_s;

QByteArray dump(const nlohmann::ordered_json& body)
{
    return QByteArray::fromStdString(body.dump());
}

std::string toStd(const QString& text)
{
    return text.toStdString();
}

double unit(double value)
{
    // Coordinates and quality are fractions, so 1.4 is sent as 1 and −0.2 as 0.
    return std::clamp(value, 0.0, 1.0);
}

// c and d default to 0, so two-value callers check only x and y.
bool allFinite(double a, double b, double c = 0, double d = 0)
{
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

// Bodies are built outside the coroutines: g++ 12 miscompiles brace lists
// inside a coroutine body.
nlohmann::ordered_json pointBody(double x, double y)
{
    return {{"x", unit(x)}, {"y", unit(y)}};
}

nlohmann::ordered_json dragBody(double startX, double startY, double endX, double endY)
{
    return {{"startX", unit(startX)},
            {"startY", unit(startY)},
            {"endX", unit(endX)},
            {"endY", unit(endY)}};
}

nlohmann::ordered_json textBody(const char* key, const QString& text)
{
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    // The caller picks the key, so one builder serves the text, action and clipboard bodies.
    body[key] = toStd(text);
    return body;
}

nlohmann::ordered_json qualityBody(double quality, int fps)
{
    // fps is sent as given, without a clamp.
    return {{"quality", unit(quality)}, {"fps", fps}};
}

QStringList mainDisplayOnly()
{
    return QStringList{kMainDisplay};
}

// Reply readers, also outside the coroutines.
std::optional<QString> clipboardText(const QByteArray& body)
{
    const auto json = json::parseOrDiscarded(body);
    // A reply that is not an object, or lacks a string "text", gives nothing, like a failed
    // request.
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto it = json.find("text");
    if (it == json.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

QStringList displayNames(const QByteArray& body)
{
    const auto json = json::parseOrDiscarded(body);
    if (!json.is_array()) {
        // A reply that is not an array reads as the main display alone; an empty array gives an
        // empty list.
        return mainDisplayOnly();
    }
    QStringList names;
    for (const auto& display : json) {
        if (display.is_object() && display.contains("name") && display["name"].is_string()) {
            names.append(QString::fromStdString(display["name"].get<std::string>()));
        } else {
            // An entry without a string name still takes its place, so the list keeps one name per
            // host entry.
            names.append(u"显示器"_s);
        }
    }
    return names;
}

// Throws when a non-empty reply is not a JSON object.
bool replyOk(const QByteArray& body)
{
    // An empty or blank body counts as success.
    if (body.trimmed().isEmpty()) {
        return true;
    }
    const auto json = json::parseOrDiscarded(body);
    if (json.is_discarded() || !json.is_object()) {
        throw std::runtime_error("reply is not a JSON object");
    }
    const auto it = json.find("ok");
    // Only an explicit boolean false fails: {} gives true, {"ok":0} gives true, and {"ok":false}
    // gives false.
    return !(it != json.end() && it->is_boolean() && !it->get<bool>());
}

} // namespace

QUrl SessionControlTarget::url(const QString& path) const
{
    QUrl url = endpoint;
    url.setPath(path);
    // An empty token adds nothing and leaves the endpoint's query as it is.
    if (sessionToken && !sessionToken->isEmpty()) {
        QUrlQuery query(endpoint);
        // Any token already in the endpoint's query is removed, so the URL carries exactly one.
        query.removeAllQueryItems(u"session_token"_s);
        // The token is percent-encoded first, so characters such as & or + stay inside one query
        // value.
        query.addQueryItem(u"session_token"_s,
                           QString::fromLatin1(QUrl::toPercentEncoding(*sessionToken)));
        url.setQuery(query);
    }
    return url;
}

SessionControlCalls::SessionControlCalls(HttpClient& client, std::chrono::milliseconds replyLimit)
    : m_client(client), m_replyLimit(replyLimit)
{
}

QCoro::Task<bool> SessionControlCalls::postControl(QUrl url, Json body)
{
    // The path is kept for the log lines below.
    const QString path = url.path();
    HttpRequest request = HttpRequest::post(url, dump(body), "application/json; charset=utf-8");
    request.totalLimit = m_replyLimit;
    // A control reply is small, so 1 MiB caps what is read.
    request.maxBodyBytes = 1024 * 1024;
    try {
        const HttpResponse reply = co_await m_client.send(std::move(request));
        if (reply.status != 200) {
            debugPrint(tags::app, u"_postControl FAILED: "_s + QString::number(reply.status) +
                                      u" for "_s + path);
            co_return false;
        }
        // replyOk throws on a body that is not an object, and the catch below turns that into
        // false too.
        const bool ok = replyOk(reply.body);
        debugPrint(tags::app,
                   u"_postControl "_s + path + u": ok="_s + (ok ? u"true"_s : u"false"_s));
        co_return ok;
    } catch (const std::exception& error) {
        debugPrint(tags::app,
                   u"_postControl ERROR for "_s + path + u": "_s + QString::fromUtf8(error.what()));
        co_return false;
    }
}

QCoro::Task<bool> SessionControlCalls::postPoint(Target target, QString path, double x, double y)
{
    // A coordinate that is no number would reach the host as null.
    if (!target || !allFinite(x, y)) {
        co_return false;
    }
    co_return co_await postControl(target->url(path), pointBody(x, y));
}

QCoro::Task<bool> SessionControlCalls::sendRemoteTap(Target target, double x, double y)
{
    debugPrint(tags::app, u"sendRemoteTap: x="_s + QString::number(x) + u" y="_s +
                              QString::number(y) + u" uri="_s +
                              (target ? target->url(u"/input/tap"_s).toString() : u"null"_s));
    co_return co_await postPoint(std::move(target), u"/input/tap"_s, x, y);
}

QCoro::Task<bool> SessionControlCalls::sendRemoteLongPress(Target target, double x, double y)
{
    // Goes the same way as a tap; only the endpoint differs.
    co_return co_await postPoint(std::move(target), u"/input/long_press"_s, x, y);
}

QCoro::Task<bool> SessionControlCalls::sendRemoteDrag(Target target, double startX, double startY,
                                                      double endX, double endY)
{
    // All four coordinates must be numbers, and dragBody then clamps each into 0…1.
    if (!target || !allFinite(startX, startY, endX, endY)) {
        co_return false;
    }
    co_return co_await postControl(target->url(u"/input/drag"_s),
                                   dragBody(startX, startY, endX, endY));
}

QCoro::Task<bool> SessionControlCalls::sendRemoteTextInput(Target target, QString text)
{
    if (!target) {
        co_return false;
    }
    // The text is sent without checks, including when it is empty.
    co_return co_await postControl(target->url(u"/input/text"_s), textBody("text", text));
}

QCoro::Task<bool> SessionControlCalls::sendRemoteAction(Target target, QString action)
{
    if (!target) {
        co_return false;
    }
    co_return co_await postControl(target->url(u"/input/action"_s), textBody("action", action));
}

QCoro::Task<bool> SessionControlCalls::sendRemoteQuality(Target target, int fps, double quality)
{
    // Only quality needs a finiteness check, since fps is an int.
    if (!target || !std::isfinite(quality)) {
        co_return false;
    }
    co_return co_await postControl(target->url(u"/settings/quality"_s), qualityBody(quality, fps));
}

QCoro::Task<bool> SessionControlCalls::sendRemoteClipboard(Target target, QString text)
{
    if (!target) {
        co_return false;
    }
    co_return co_await postControl(target->url(u"/clipboard/set"_s), textBody("text", text));
}

QCoro::Task<std::optional<QString>> SessionControlCalls::fetchRemoteClipboard(Target target)
{
    if (!target) {
        co_return std::nullopt;
    }
    HttpRequest request = HttpRequest::get(target->url(u"/clipboard/get"_s));
    request.totalLimit = m_replyLimit;
    // Clipboard text may be large, so this cap is 16 times the one for control replies.
    request.maxBodyBytes = 16 * 1024 * 1024;
    std::optional<QString> text;
    try {
        const HttpResponse reply = co_await m_client.send(std::move(request));
        // A non-200 answer leaves text empty, the same as a failure.
        if (reply.status == 200) {
            text = clipboardText(reply.body);
        }
    } catch (const std::exception&) {
        text.reset();
    }
    co_return text;
}

QCoro::Task<QStringList> SessionControlCalls::fetchRemoteDisplays(Target target)
{
    if (!target) {
        co_return mainDisplayOnly();
    }
    HttpRequest request = HttpRequest::get(target->url(u"/displays"_s));
    request.totalLimit = m_replyLimit;
    request.maxBodyBytes = 1024 * 1024;
    // Starting from the main display means every failure path returns it without further code.
    QStringList names = mainDisplayOnly();
    try {
        const HttpResponse reply = co_await m_client.send(std::move(request));
        if (reply.status == 200) {
            names = displayNames(reply.body);
        }
    } catch (const std::exception&) {
        names = mainDisplayOnly();
    }
    co_return names;
}

} // namespace tessivo
