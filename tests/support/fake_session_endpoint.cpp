/*
 * Fakes a host's session endpoint on a loopback server. Each HTTP request first meets any script
 * for its exact path; then /health and POST /session/trust answer without a session token, while
 * every other route needs a token issued by trust() unless m_requireToken is off, and
 * handleAuthorised dispatches it. Frames come from a FIFO queue, falling back to a default frame.
 * Viewer WebSockets are admitted only with the device id and token set by setRelayCredentials, get
 * the m_onConnect packets at once, and later receive whatever pushPacket broadcasts.
 */
#include "support/fake_session_endpoint.h"

#include <QCryptographicHash>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessivo::test {

namespace {

using Json = FakeSessionEndpoint::Json;

const QByteArray kSessionJsonType = "application/json; charset=utf-8";
const QByteArray kTextType = "text/plain; charset=utf-8";

QByteArray sessionDump(const Json& value)
{
    return QByteArray::fromStdString(value.dump());
}

std::string toStd(const QString& text)
{
    return text.toStdString();
}

// The body as a JSON object, or nothing when it is not one (the host then
// answers 400 with an empty body).
std::optional<Json> objectBody(const LoopbackRequest& request)
{
    // Non-throwing parse: malformed text becomes a discarded value and is refused like a
    // non-object.
    auto json = Json::parse(request.body.begin(), request.body.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    return json;
}

} // namespace

// Viewer WebSockets use a separate route from the HTTP paths, so they never pass through handle()
// or its scripts.
FakeSessionEndpoint::FakeSessionEndpoint(LoopbackServer& server)
    : m_server(server),
      m_displays(Json::array({Json{{"id", 1}, {"name", "内建显示器"}, {"primary", true}},
                              Json{{"id", 2}, {"name", "DELL U2720Q"}, {"primary", false}}}))
{
    const auto handler = [this](const LoopbackRequest& request, LoopbackResponder responder) {
        handle(request, std::move(responder));
    };
    for (const char* path : {"/health", "/session/*", "/frame.jpg", "/displays", "/input/*",
                             "/clipboard/*", "/settings/*"}) {
        m_server.route(QString::fromLatin1(path), handler);
    }
    m_server.webSocketRoute(u"/ws/viewer/*"_s,
                            [this](QWebSocket* socket, const LoopbackRequest& upgrade) {
                                acceptViewer(socket, upgrade);
                            });
}

FakeSessionEndpoint::~FakeSessionEndpoint() = default;

QUrl FakeSessionEndpoint::lanEndpoint() const
{
    return m_server.url(u"/frame.jpg"_s);
}

// device_id and token come first, then the extra items in order, e.g. ("abc", "t", {{"q", "1"}})
// gives /frame.jpg?device_id=abc&token=t&q=1.
QUrl FakeSessionEndpoint::relayEndpoint(const QString& deviceId, const QString& token,
                                        const QList<std::pair<QString, QString>>& extra) const
{
    QUrl url = m_server.url(u"/frame.jpg"_s);
    QUrlQuery query;
    query.addQueryItem(u"device_id"_s, deviceId);
    query.addQueryItem(u"token"_s, token);
    for (const auto& [key, value] : extra) {
        query.addQueryItem(key, value);
    }
    url.setQuery(query);
    return url;
}

void FakeSessionEndpoint::setRequiredPassword(std::optional<QString> password)
{
    // nullopt lets trust() admit any password or none.
    m_password = std::move(password);
}

QString FakeSessionEndpoint::issueToken()
{
    // 64 lower-case hex digits, as the host hands them out.
    const QByteArray seed = "session-token-" + QByteArray::number(m_issued.size() + 1);
    // The seed counts every token ever issued, so the nth is always the hash of "session-token-n";
    // closing a session removes it from m_tokens but not m_issued, so numbers are never reused.
    const QString token =
        QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex());
    m_tokens.insert(token);
    m_issued.append(token);
    return token;
}

void FakeSessionEndpoint::queueFrame(const Frame& frame)
{
    // Queued frames are served once each, oldest first, before the default frame.
    m_frames.append(frame);
}

void FakeSessionEndpoint::setDefaultFrame(std::optional<Frame> frame)
{
    // The default is served again on every request while the queue is empty.
    m_defaultFrame = std::move(frame);
}

void FakeSessionEndpoint::setRelayCredentials(const QString& deviceId, const QString& token)
{
    // With an empty token every viewer socket is refused.
    m_relayDeviceId = deviceId;
    m_relayToken = token;
}

int FakeSessionEndpoint::pushPacket(const QByteArray& packet)
{
    int sent = 0;
    // Entries are guarded pointers; deleted or unconnected sockets are skipped and not counted, so
    // the result is how many viewers actually got the packet.
    for (const auto& socket : std::as_const(m_viewers)) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState) {
            socket->sendBinaryMessage(packet);
            ++sent;
        }
    }
    return sent;
}

int FakeSessionEndpoint::viewerSocketCount() const
{
    // Same live-socket test as pushPacket, so closed sockets still listed are not counted.
    return int(std::count_if(m_viewers.cbegin(), m_viewers.cend(), [](const auto& socket) {
        return socket && socket->state() == QAbstractSocket::ConnectedState;
    }));
}

void FakeSessionEndpoint::closeViewerSockets()
{
    // Sockets stay in m_viewers after closing; only deleted ones are pruned, on the next accepted
    // viewer.
    for (const auto& socket : std::as_const(m_viewers)) {
        if (socket) {
            socket->close();
        }
    }
}

void FakeSessionEndpoint::script(const QString& path, int status, const QByteArray& body,
                                 const LoopbackServer::Headers& headers)
{
    // Cache-Control: no-store is appended to these headers when the script is played, not stored
    // here.
    m_scripts.insert(path, Scripted{Action::Reply, status, body, headers});
}

void FakeSessionEndpoint::dropOn(const QString& path)
{
    m_scripts.insert(path, Scripted{Action::Drop, 0, {}, {}});
}

void FakeSessionEndpoint::stallOn(const QString& path)
{
    // A stall neither replies nor drops, leaving the client waiting.
    m_scripts.insert(path, Scripted{Action::Stall, 0, {}, {}});
}

void FakeSessionEndpoint::clearScript(const QString& path)
{
    m_scripts.remove(path);
}

QList<LoopbackRequest> FakeSessionEndpoint::requestsTo(const QString& path) const
{
    return m_server.requestsTo(path);
}

Json FakeSessionEndpoint::lastJsonBody(const QString& path) const
{
    const auto requests = requestsTo(path);
    if (requests.isEmpty()) {
        // No request gives a null Json, while a last body that is not JSON gives a discarded one,
        // so tests can tell the two apart.
        return Json();
    }
    const QByteArray& body = requests.last().body;
    return Json::parse(body.begin(), body.end(), nullptr, false);
}

void FakeSessionEndpoint::handle(const LoopbackRequest& request, LoopbackResponder responder)
{
    // Scripts match the exact path whatever the method and run before the token check, so a
    // scripted route answers even without a session.
    if (const auto it = m_scripts.constFind(request.path); it != m_scripts.cend()) {
        switch (it->action) {
        case Action::Drop:
            responder.drop();
            return;
        case Action::Stall:
            return;
        case Action::Reply: {
            auto headers = it->headers;
            headers.append(std::pair<QByteArray, QByteArray>("Cache-Control", "no-store"));
            responder.reply(it->status, it->body, headers);
            return;
        }
        }
    }
    const QString& path = request.path;
    if (path == u"/health"_s) {
        // Health needs no token and answers any method; endpoint is the server's host:port
        // authority, and activeViewers counts live sockets.
        Json body = {{"state", m_running ? "running" : "idle"},
                     {"running", m_running},
                     {"hostingEnabled", m_running},
                     {"activeViewers", viewerSocketCount()},
                     {"captureRunning", m_running},
                     {"uploadedFrames", 0},
                     {"capture", Json::object()},
                     {"hasPermission", true},
                     {"hasFrame", m_defaultFrame.has_value() || !m_frames.isEmpty()},
                     {"endpoint", toStd(m_server.url(QString()).authority())},
                     {"platform", toStd(m_platform)}};
        if (m_serverTimeMs) {
            body["server_time_ms"] = *m_serverTimeMs;
        }
        responder.reply(200, sessionDump(body),
                        {{"Content-Type", kSessionJsonType}, {"Cache-Control", "no-store"}});
        return;
    }
    // Only POST reaches trust(); other methods on this path fall into the token check and, if
    // authorised, a 404.
    if (path == u"/session/trust"_s && request.method == "POST") {
        trust(request, responder);
        return;
    }
    QString token = request.queryValue(u"session_token"_s);
    // A session_token query item wins; the header is read only when the query has none or an empty
    // one.
    if (token.isEmpty()) {
        token = QString::fromUtf8(request.header("x-session-token"));
    }
    // With the requirement off, any token, even an empty one, is passed through.
    if (m_requireToken && !m_tokens.contains(token)) {
        responder.reply(401, "unauthorized",
                        {{"Content-Type", kTextType}, {"Cache-Control", "no-store"}});
        return;
    }
    handleAuthorised(request, responder, token);
}

void FakeSessionEndpoint::trust(const LoopbackRequest& request, LoopbackResponder& responder)
{
    const LoopbackServer::Headers json = {{"Content-Type", kSessionJsonType},
                                          {"Cache-Control", "no-store"}};
    const auto body = objectBody(request);
    if (!body) {
        responder.reply(400, {}, {{"Cache-Control", "no-store"}});
        return;
    }
    // Each of the three keys must be present and a string; this is checked before the password, so
    // a body lacking viewer info gets 400 even with a wrong password.
    for (const char* key : {"deviceId", "hostname", "peerOs"}) {
        if (!body->contains(key) || !(*body)[key].is_string()) {
            responder.reply(400, "missing viewer info",
                            {{"Content-Type", kTextType}, {"Cache-Control", "no-store"}});
            return;
        }
    }
    if (m_password) {
        const auto it = body->find("password");
        // The password must match exactly; a missing or non-string one is rejected like a wrong
        // one.
        if (it == body->end() || !it->is_string() || it->get<std::string>() != toStd(*m_password)) {
            responder.reply(401, sessionDump(Json{{"ok", false}, {"error", "invalid password"}}), json);
            return;
        }
    }
    // Every successful trust issues a new token, and earlier ones stay valid.
    const QString token = issueToken();
    responder.reply(200, sessionDump(Json{{"ok", true}, {"session_token", toStd(token)}}), json);
}

void FakeSessionEndpoint::handleAuthorised(const LoopbackRequest& request,
                                           LoopbackResponder& responder, const QString& token)
{
    const LoopbackServer::Headers json = {{"Content-Type", kSessionJsonType},
                                          {"Cache-Control", "no-store"}};
    const QString& path = request.path;
    const QByteArray& method = request.method;
    if (method == "POST" && (path == u"/session/close"_s || path == u"/session/screen/stop"_s)) {
        // Only close revokes the token, so later calls with it answer 401; stopping the screen
        // keeps the session.
        if (path == u"/session/close"_s) {
            m_tokens.remove(token);
        }
        responder.reply(200, sessionDump(Json{{"ok", true}}), json);
        return;
    }
    if (method == "GET" && path == u"/frame.jpg"_s) {
        frame(responder);
        return;
    }
    if (method == "GET" && path == u"/displays"_s) {
        responder.reply(200, sessionDump(m_displays), json);
        return;
    }
    if (method == "GET" && path == u"/clipboard/get"_s) {
        // An unset clipboard answers text null rather than an empty string.
        Json body = {{"text", nullptr}};
        if (m_clipboard) {
            body["text"] = toStd(*m_clipboard);
        }
        responder.reply(200, sessionDump(body), json);
        return;
    }
    if (method == "POST" && path == u"/settings/quality"_s) {
        const auto body = objectBody(request);
        if (!body) {
            responder.reply(400, {}, {{"Cache-Control", "no-store"}});
            return;
        }
        // A body without quality keeps the current value and still answers 200, and a non-number
        // answers 400. Values are clamped, e.g. 1.7 becomes 1.0 and 0.05 becomes 0.1.
        if (const auto it = body->find("quality"); it != body->end()) {
            if (!it->is_number()) {
                responder.reply(400, {}, {{"Cache-Control", "no-store"}});
                return;
            }
            m_quality = std::clamp(it->get<double>(), 0.1, 1.0);
        }
        responder.reply(200, sessionDump(Json{{"ok", true}, {"quality", m_quality}}), json);
        return;
    }
    // Unknown /input/ paths reach input(), which answers 404; non-POST input calls fall to the 404
    // below.
    if (method == "POST" && (path.startsWith(u"/input/"_s) || path == u"/clipboard/set"_s)) {
        input(request, responder);
        return;
    }
    responder.reply(404, "not found", {{"Content-Type", kTextType}, {"Cache-Control", "no-store"}});
}

void FakeSessionEndpoint::frame(LoopbackResponder& responder)
{
    std::optional<Frame> next;
    // The queue wins over the default; with neither, the answer is 503.
    if (!m_frames.isEmpty()) {
        next = m_frames.takeFirst();
    } else {
        next = m_defaultFrame;
    }
    if (!next) {
        responder.reply(503, "frame unavailable",
                        {{"Content-Type", kTextType}, {"Cache-Control", "no-store"}});
        return;
    }
    LoopbackServer::Headers headers = {{"Content-Type", "image/jpeg"},
                                       {"Cache-Control", "no-store"}};
    const auto add = [&headers](const QByteArray& name, qint64 value) {
        // Zero metadata sends no header, so a Frame with width 0 omits X-Tessivo-Width.
        if (value != 0) {
            headers.append(std::pair<QByteArray, QByteArray>(name, QByteArray::number(value)));
        }
    };
    add("X-Tessivo-Width", next->width);
    add("X-Tessivo-Height", next->height);
    add("X-Tessivo-Timestamp", next->timestamp);
    add("X-Tessivo-Captured-At", next->capturedAt);
    add("x-tessivo-relay-received-at", next->relayReceivedAt);
    responder.reply(200, next->bytes, headers);
}

void FakeSessionEndpoint::input(const LoopbackRequest& request, LoopbackResponder& responder)
{
    const auto body = objectBody(request);
    if (!body) {
        responder.reply(400, {}, {{"Cache-Control", "no-store"}});
        return;
    }
    struct Rule {
        QString path;
        QList<const char*> keys;
        bool numbers;
        QByteArray missing;
    };
    // Each rule gives a path, its required keys, whether they must be numbers, and the text sent
    // when a key is missing.
    static const QList<Rule> rules = {
        {u"/input/tap"_s, {"x", "y"}, true, "missing coordinates"},
        {u"/input/long_press"_s, {"x", "y"}, true, "missing coordinates"},
        {u"/input/drag"_s, {"startX", "startY", "endX", "endY"}, true, "missing drag coordinates"},
        {u"/input/action"_s, {"action"}, false, "missing action"},
        {u"/input/text"_s, {"text"}, false, "missing text"},
        {u"/clipboard/set"_s, {"text"}, false, "missing clipboard text"},
    };
    const auto rule = std::find_if(rules.cbegin(), rules.cend(),
                                   [&](const Rule& r) { return r.path == request.path; });
    if (rule == rules.cend()) {
        responder.reply(404, "not found",
                        {{"Content-Type", kTextType}, {"Cache-Control", "no-store"}});
        return;
    }
    for (const char* key : rule->keys) {
        const auto it = body->find(key);
        // Keys are checked in table order and the first failure answers. Absent or null counts as
        // missing, and so does an empty action string. E.g. tap with {"x": 1} answers "missing
        // coordinates", while {"x": "1", "y": 2} answers 400 with an empty body.
        if (it == body->end() || it->is_null() ||
            (request.path == u"/input/action"_s && it->is_string() &&
             it->get<std::string>().empty())) {
            responder.reply(400, rule->missing,
                            {{"Content-Type", kTextType}, {"Cache-Control", "no-store"}});
            return;
        }
        // A value of the wrong type fails the host's handler: 400, empty body.
        if (rule->numbers ? !it->is_number() : !it->is_string()) {
            responder.reply(400, {}, {{"Cache-Control", "no-store"}});
            return;
        }
    }
    // The clipboard is only updated while input is set to succeed, and the answer is 200 either
    // way, with ok mirroring that setting.
    if (request.path == u"/clipboard/set"_s && m_inputOk) {
        m_clipboard = QString::fromStdString((*body)["text"].get<std::string>());
    }
    responder.reply(200, sessionDump(Json{{"ok", m_inputOk}}),
                    {{"Content-Type", kSessionJsonType}, {"Cache-Control", "no-store"}});
}

void FakeSessionEndpoint::acceptViewer(QWebSocket* socket, const LoopbackRequest& upgrade)
{
    // Counted before the credential check, so refused attempts are included.
    ++m_webSocketAttempts;
    const QUrl url = socket->requestUrl();
    // The device id is the path after "/ws/viewer/", and the token is read fully decoded from the
    // query.
    const QString deviceId = url.path().mid(QStringView(u"/ws/viewer/").size());
    const QString token = QUrlQuery(url).queryItemValue(u"token"_s, QUrl::FullyDecoded);
    if (m_relayToken.isEmpty() || deviceId != m_relayDeviceId || token != m_relayToken) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, u"unauthorized"_s);
        return;
    }
    // Nulled pointers are pruned before appending, so the list does not keep deleted sockets.
    m_viewers.removeIf([](const QPointer<QWebSocket>& s) { return s.isNull(); });
    m_viewers.append(socket);
    // Each new viewer gets the m_onConnect packets in order, before anything pushPacket sends
    // later.
    for (const QByteArray& packet : std::as_const(m_onConnect)) {
        socket->sendBinaryMessage(packet);
    }
}

} // namespace tessivo::test
