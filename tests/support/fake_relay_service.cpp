/*
 * Stands in for the preview relay on a loopback server: the constructor routes six relay paths to
 * one handler, and the destructor leaves them answering 503. Each request is first checked against
 * per-path scripts (reply, drop, stall), then register and unregister, then a token check, then
 * per-path behaviour. Hosts receive commands through long polls: a poll waits in a queue until a
 * queued command is delivered to it or its timer answers 204. Frame uploads and command results
 * are recorded, and uploads can be held unanswered until released.
 */
#include "support/fake_relay_service.h"

#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tessivo::test {

namespace {

using Json = FakeRelayService::Json;

const QByteArray kJsonType = "application/json; charset=utf-8";

const QString kRegister = u"/api/preview/register"_s;
const QString kUnregister = u"/api/preview/unregister"_s;
const QString kViewers = u"/api/preview/host/viewers"_s;
const QString kFrame = u"/api/preview/host/frame"_s;
const QString kPoll = u"/api/preview/host/control/poll"_s;
const QString kResult = u"/api/preview/host/control/result"_s;

QByteArray dump(const Json& value)
{
    return QByteArray::fromStdString(value.dump());
}

// Parses without exceptions; invalid JSON or a non-object gives nullopt.
std::optional<Json> objectBody(const QByteArray& body)
{
    auto json = Json::parse(body.begin(), body.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    return json;
}

// Missing or non-string fields read as an empty string, so a numeric device_id counts as absent.
QString text(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return {};
    }
    return QString::fromStdString(it->get<std::string>());
}

void replyJson(LoopbackResponder& responder, int status, const Json& body)
{
    responder.reply(status, dump(body), {{"Content-Type", kJsonType}});
}

void replyError(LoopbackResponder& responder, int status, const char* message)
{
    replyJson(responder, status, Json{{"error", message}});
}

} // namespace

FakeRelayService::FakeRelayService(LoopbackServer& server) : m_server(server)
{
    const auto handler = [this](const LoopbackRequest& request, LoopbackResponder responder) {
        handle(request, std::move(responder));
    };
    for (const QString& path : {kRegister, kUnregister, kViewers, kFrame, kPoll, kResult}) {
        m_server.route(path, handler);
    }
}

FakeRelayService::~FakeRelayService()
{
    // Routes outlive the fake on the server: leave them answering 503.
    for (const QString& path : {kRegister, kUnregister, kViewers, kFrame, kPoll, kResult}) {
        m_server.answer(path, 503);
    }
}

QString FakeRelayService::baseAddress() const
{
    return m_server.url(QString()).toString();
}

QString FakeRelayService::issueToken(const QString& deviceId)
{
    // Tokens are numbered by how many were ever issued, so the first is host-token-1; revoked
    // tokens stay counted, so numbers are not reused.
    const QString token = u"host-token-%1"_s.arg(m_issued.size() + 1);
    m_issued.append(token);
    // A token is valid only for the device it was issued to; a new token for the same device
    // leaves its older ones valid.
    m_validTokens.insert(token, deviceId);
    return token;
}

void FakeRelayService::setDemand(qint64 captureEpoch, qint64 viewers, qint64 expiresInMs)
{
    m_captureEpoch = captureEpoch;
    m_viewers = viewers;
    m_expiresInMs = expiresInMs;
}

int FakeRelayService::demandQueries() const
{
    return int(m_server.requestsTo(kViewers).size());
}

void FakeRelayService::holdUploads(bool hold)
{
    // Turning hold on answers nothing. Turning it off takes out every held upload and answers each
    // with the body a direct upload gets, including server_time_ms when set.
    m_holdUploads = hold;
    if (hold) {
        return;
    }
    const auto held = std::exchange(m_heldUploads, {});
    for (LoopbackResponder responder : held) {
        Json body{{"ok", true}};
        if (m_serverTimeMs) {
            body["server_time_ms"] = *m_serverTimeMs;
        }
        replyJson(responder, 200, body);
    }
}

int FakeRelayService::heldUploads() const
{
    int count = 0;
    for (const LoopbackResponder& responder : m_heldUploads) {
        // Counts only held uploads whose connection is still open and unanswered.
        count += responder.connectionOpen() && !responder.answered() ? 1 : 0;
    }
    return count;
}

void FakeRelayService::queueCommand(const QString& commandId, const QString& kind,
                                    const Json& payload)
{
    queueRawCommand(dump(Json{{"command_id", commandId.toStdString()},
                              {"kind", kind.toStdString()},
                              {"payload", payload}}));
}

void FakeRelayService::queueRawCommand(const QByteArray& body)
{
    // The command goes to a waiting poll at once if there is one; otherwise it waits for the next
    // poll.
    m_commands.append(body);
    deliverCommands();
}

int FakeRelayService::waitingPolls() const
{
    int count = 0;
    for (const LoopbackResponder& responder : m_waitingPolls) {
        count += responder.connectionOpen() && !responder.answered() ? 1 : 0;
    }
    return count;
}

int FakeRelayService::pollCount() const
{
    return int(m_server.requestsTo(kPoll).size());
}

std::optional<FakeRelayService::Result> FakeRelayService::resultFor(const QString& commandId) const
{
    for (const Result& result : m_results) {
        if (result.commandId == commandId) {
            return result;
        }
    }
    return std::nullopt;
}

bool FakeRelayService::waitForUploads(int count, std::chrono::milliseconds timeout)
{
    // qWaitFor keeps processing events while waiting, so loopback requests are served during the
    // wait; it returns true only if the count was reached in time.
    return QTest::qWaitFor([&] { return m_uploads.size() >= count; }, int(timeout.count()));
}

bool FakeRelayService::waitForResults(int count, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor([&] { return m_results.size() >= count; }, int(timeout.count()));
}

bool FakeRelayService::waitForWaitingPolls(int count, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor([&] { return waitingPolls() >= count; }, int(timeout.count()));
}

void FakeRelayService::script(const QString& path, int status, const QByteArray& body)
{
    // Scripts are keyed by path alone and take over that path entirely, token check included,
    // until cleared.
    m_scripts.insert(path, Scripted{Action::Reply, status, body});
}

void FakeRelayService::stallOn(const QString& path)
{
    m_scripts.insert(path, Scripted{Action::Stall, 0, {}});
}

void FakeRelayService::dropOn(const QString& path)
{
    m_scripts.insert(path, Scripted{Action::Drop, 0, {}});
}

void FakeRelayService::clearScript(const QString& path)
{
    m_scripts.remove(path);
}

QList<LoopbackRequest> FakeRelayService::requestsTo(const QString& path) const
{
    return m_server.requestsTo(path);
}

void FakeRelayService::handle(const LoopbackRequest& request, LoopbackResponder responder)
{
    if (const auto it = m_scripts.constFind(request.path); it != m_scripts.constEnd()) {
        switch (it->action) {
        case Action::Reply:
            responder.reply(it->status, it->body, {{"Content-Type", kJsonType}});
            return;
        case Action::Drop:
            responder.drop();
            return;
        case Action::Stall:
            // Stall returns without replying or keeping the responder.
            return;
        }
    }
    // Register and unregister are matched before the token check, so a wrong method on them falls
    // through and can get 401 rather than 405 when tokens are required.
    const bool post = request.method == "POST";
    if (request.path == kRegister && post) {
        registerHost(request, responder);
    } else if (request.path == kUnregister && post) {
        unregisterHost(request, responder);
    } else if (!authorised(request)) {
        replyError(responder, 401, "unauthorized");
    } else if (request.path == kViewers && !post) {
        replyJson(responder, 200,
                  Json{{"capture_epoch", m_captureEpoch},
                       {"viewers", m_viewers},
                       {"expires_in_ms", m_expiresInMs}});
    } else if (request.path == kFrame && post) {
        frame(request, responder);
    } else if (request.path == kPoll && !post) {
        poll(responder);
    } else if (request.path == kResult && post) {
        result(request, responder);
    } else {
        replyError(responder, 405, "method not allowed");
    }
}

bool FakeRelayService::authorised(const LoopbackRequest& request) const
{
    if (!m_requireToken) {
        return true;
    }
    // The host_token query value must be a live token issued for exactly the device_id query
    // value.
    const auto it = m_validTokens.constFind(request.queryValue(u"host_token"_s));
    return it != m_validTokens.constEnd() && *it == request.queryValue(u"device_id"_s);
}

void FakeRelayService::registerHost(const LoopbackRequest& request, LoopbackResponder& responder)
{
    const auto body = objectBody(request.body);
    // A body without a string device_id is refused before anything is recorded.
    if (!body || text(*body, "device_id").isEmpty()) {
        replyError(responder, 400, "bad request");
        return;
    }
    m_registrations.append(*body);
    // A scripted register reply is sent verbatim, and no token is issued.
    if (m_registerReply) {
        responder.reply(200, *m_registerReply, {{"Content-Type", kJsonType}});
        return;
    }
    const QString deviceId = text(*body, "device_id");
    QString token = text(*body, "host_token");
    // The offered token is kept only if it is live for this device; otherwise a new one is issued.
    // Example: offering host-token-1, issued to device A, while registering as B issues
    // host-token-2.
    if (m_validTokens.value(token) != deviceId) {
        token = issueToken(deviceId);
    }
    replyJson(responder, 200, Json{{"host_token", token.toStdString()}});
}

void FakeRelayService::unregisterHost(const LoopbackRequest& request, LoopbackResponder& responder)
{
    const auto body = objectBody(request.body);
    if (!body) {
        replyError(responder, 400, "bad request");
        return;
    }
    m_unregistrations.append(*body);
    const QString token = text(*body, "host_token");
    // The token is revoked only if it belongs to the stated device; the reply is ok either way.
    if (m_validTokens.value(token) == text(*body, "device_id")) {
        m_validTokens.remove(token);
    }
    replyJson(responder, 200, Json{{"ok", true}});
}

void FakeRelayService::frame(const LoopbackRequest& request, LoopbackResponder& responder)
{
    Upload upload;
    upload.deviceId = request.queryValue(u"device_id"_s);
    upload.hostToken = request.queryValue(u"host_token"_s);
    // Missing or non-numeric query values become 0.
    upload.width = request.queryValue(u"width"_s).toInt();
    upload.height = request.queryValue(u"height"_s).toInt();
    upload.timestampMs = request.queryValue(u"timestamp_ms"_s).toLongLong();
    // captureEpoch is assigned only when the query carries it.
    if (request.query.hasQueryItem(u"capture_epoch"_s)) {
        upload.captureEpoch = request.queryValue(u"capture_epoch"_s).toLongLong();
    }
    upload.contentType = request.header("Content-Type");
    upload.bytes = request.body;
    // Recorded before the hold check, so held uploads still count for waitForUploads.
    m_uploads.append(upload);
    if (m_holdUploads) {
        m_heldUploads.append(responder);
        return;
    }
    Json body{{"ok", true}};
    if (m_serverTimeMs) {
        body["server_time_ms"] = *m_serverTimeMs;
    }
    replyJson(responder, 200, body);
}

void FakeRelayService::poll(LoopbackResponder& responder)
{
    // Queued before delivery, so a command already waiting goes to this poll at once.
    m_waitingPolls.append(responder);
    // The timer owns only a copy of the responder: it may fire after the
    // fake is gone.
    QTimer::singleShot(m_pollHold, &m_server, [responder]() mutable { responder.reply(204); });
    // With no command queued, the poll waits until queueCommand delivers one or the timer answers
    // 204; deliverCommands then skips it as answered.
    deliverCommands();
}

void FakeRelayService::result(const LoopbackRequest& request, LoopbackResponder& responder)
{
    const auto body = objectBody(request.body);
    if (!body) {
        replyError(responder, 400, "bad request");
        return;
    }
    Result result;
    result.deviceId = request.queryValue(u"device_id"_s);
    result.hostToken = request.queryValue(u"host_token"_s);
    result.commandId = text(*body, "command_id");
    const auto ok = body->find("ok");
    // ok counts as true only when it is a JSON true; a missing or non-boolean ok means false.
    result.ok = ok != body->end() && ok->is_boolean() && ok->get<bool>();
    result.text = text(*body, "text");
    // hasText tells an absent text from an empty or non-string one, both of which text() reads as
    // empty.
    result.hasText = body->contains("text");
    m_results.append(result);
    replyJson(responder, 200, Json{{"ok", true}});
}

void FakeRelayService::deliverCommands()
{
    // Pairs commands with polls oldest first, one command per poll, until either queue runs out;
    // leftover commands wait for later polls.
    while (!m_commands.isEmpty()) {
        // Polls already answered (held too long) or whose host went away
        // do not take a command.
        while (!m_waitingPolls.isEmpty() &&
               (m_waitingPolls.first().answered() || !m_waitingPolls.first().connectionOpen())) {
            m_waitingPolls.removeFirst();
        }
        if (m_waitingPolls.isEmpty()) {
            return;
        }
        LoopbackResponder responder = m_waitingPolls.takeFirst();
        responder.reply(200, m_commands.takeFirst(), {{"Content-Type", kJsonType}});
    }
}

} // namespace tessivo::test
