/*
 * Fakes the server's resolve and file endpoints with one handler. It answers any script for the
 * exact path first, then refuses non-POST with 405, then dispatches by path. Resolves for a device
 * marked by holdResolves are parked with their responders until releaseHeld answers them through
 * the same resolve logic. Listing and upload both need the device id and token given to
 * setFileCredentials, and accepted uploads are kept for inspection.
 */
#include "support/fake_resolve_service.h"

#include <QCryptographicHash>

using namespace Qt::StringLiterals;

namespace tessivo::test {

namespace {

using Json = FakeResolveService::Json;

// Its length is cut from request paths to get the device id, e.g. "/api/preview/resolve/123456789"
// yields "123456789".
const QString kResolvePrefix = u"/api/preview/resolve/"_s;

QByteArray resolveDump(const Json& value)
{
    return QByteArray::fromStdString(value.dump());
}

const LoopbackServer::Headers kResolveJson = {{"Content-Type", "application/json; charset=utf-8"}};

std::optional<Json> resolveObjectBody(const QByteArray& body)
{
    // Parsing without exceptions turns malformed JSON into a discarded value, so a bad body ends
    // as a 400 instead of a throw; valid non-object JSON such as an array is refused too.
    auto json = Json::parse(body.begin(), body.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    return json;
}

// Missing keys and non-string values both read as an empty string, so {"token": 5} is treated like
// no token at all.
QString stringField(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                 : QString();
}

} // namespace

FakeResolveService::FakeResolveService(LoopbackServer& server) : m_server(server)
{
    const auto handler = [this](const LoopbackRequest& request, LoopbackResponder responder) {
        handle(request, std::move(responder));
    };
    m_server.route(kResolvePrefix + u"*"_s, handler);
    m_server.route(u"/api/file/*"_s, handler);
}

void FakeResolveService::addPeer(const QString& deviceId, const Peer& peer)
{
    m_peers.insert(deviceId, peer);
}

// Built on each call by filtering the server's request list by prefix, not stored here; a body
// that is not valid JSON appears as a discarded Json value.
QList<FakeResolveService::ResolveCall> FakeResolveService::resolveCalls() const
{
    QList<ResolveCall> calls;
    for (const LoopbackRequest& request : m_server.requests()) {
        if (request.path.startsWith(kResolvePrefix)) {
            calls.append({request.path.mid(kResolvePrefix.size()), request.target,
                          Json::parse(request.body.begin(), request.body.end(), nullptr, false)});
        }
    }
    return calls;
}

void FakeResolveService::holdResolves(const QString& deviceId)
{
    m_holding.insert(deviceId, true);
}

void FakeResolveService::releaseHeld()
{
    // Flags are cleared and m_held is emptied before answering, so resolves arriving afterwards
    // are answered at once and no held one is answered twice.
    m_holding.clear();
    const auto held = std::exchange(m_held, {});
    for (auto [request, responder] : held) {
        // Held requests skip the script and method checks, which handle() already applied on
        // arrival; a script added while holding does not affect them.
        resolve(request, responder);
    }
}

void FakeResolveService::setFileCredentials(const QString& deviceId, const QString& token)
{
    m_fileDeviceId = deviceId;
    m_fileToken = token;
}

void FakeResolveService::setListing(const QString& path, const Json& entries)
{
    m_listings.insert(path, entries);
}

void FakeResolveService::script(const QString& path, int status, const QByteArray& body)
{
    m_scripts.insert(path, Scripted{false, status, body});
}

void FakeResolveService::dropOn(const QString& path)
{
    m_scripts.insert(path, Scripted{true, 0, {}});
}

void FakeResolveService::clearScript(const QString& path)
{
    m_scripts.remove(path);
}

bool FakeResolveService::credentialsValid(const QString& deviceId, const QString& token) const
{
    // An empty token never matches, so file calls answer 401 until setFileCredentials sets a
    // non-empty one.
    return !m_fileToken.isEmpty() && deviceId == m_fileDeviceId && token == m_fileToken;
}

void FakeResolveService::handle(const LoopbackRequest& request, LoopbackResponder responder)
{
    // Scripts match the exact path, ignoring the query, and run before the method check, so a
    // scripted GET still gets the scripted answer.
    if (const auto it = m_scripts.constFind(request.path); it != m_scripts.cend()) {
        if (it->drop) {
            responder.drop();
        } else {
            responder.reply(it->status, it->body, kResolveJson);
        }
        return;
    }
    if (request.method != "POST") {
        responder.reply(405, resolveDump(Json{{"message", "method not allowed"}}), kResolveJson);
        return;
    }
    if (request.path.startsWith(kResolvePrefix)) {
        if (m_holding.value(request.path.mid(kResolvePrefix.size()))) {
            m_held.append({request, responder});
            return;
        }
        resolve(request, responder);
    } else if (request.path == u"/api/file/list"_s) {
        list(request, responder);
    } else if (request.path == u"/api/file/upload"_s) {
        upload(request, responder);
    } else {
        responder.reply(404, resolveDump(Json{{"message", "not found"}}), kResolveJson);
    }
}

void FakeResolveService::resolve(const LoopbackRequest& request, LoopbackResponder& responder)
{
    const auto body = resolveObjectBody(request.body);
    if (!body) {
        responder.reply(400, resolveDump(Json{{"message", "bad request"}}), kResolveJson);
        return;
    }
    const QString deviceId = request.path.mid(kResolvePrefix.size());
    const auto peer = m_peers.constFind(deviceId);
    // An unknown device is a normal 200 with found false, not a 404.
    if (peer == m_peers.cend()) {
        responder.reply(200, resolveDump(Json{{"found", false}, {"authorized", false}}), kResolveJson);
        return;
    }
    const auto hash = body->find("password_hash");
    bool authorized = false;
    // An absent or null hash falls back to the peer's no-password policy; a string must equal the
    // stored hash exactly, so a case difference fails; any other type, such as a number, leaves
    // authorized false.
    if (hash == body->end() || hash->is_null()) {
        authorized = peer->acceptsWithoutPassword;
    } else if (hash->is_string()) {
        authorized = peer->passwordHash &&
                     QString::fromStdString(hash->get<std::string>()) == *peer->passwordHash;
    }
    Json reply = {{"found", true}, {"authorized", authorized}};
    // The endpoint is only sent on admission, while platform and hostname are sent even when
    // refused; e.g. a default peer given a wrong hash answers found true, authorized false,
    // platform and hostname, no endpoint.
    if (authorized && !peer->endpoint.isEmpty()) {
        reply["endpoint"] = peer->endpoint.toStdString();
    }
    if (peer->platform) {
        reply["platform"] = peer->platform->toStdString();
    }
    if (peer->hostname) {
        reply["hostname"] = peer->hostname->toStdString();
    }
    responder.reply(200, resolveDump(reply), kResolveJson);
}

void FakeResolveService::list(const LoopbackRequest& request, LoopbackResponder& responder)
{
    const auto body = resolveObjectBody(request.body);
    if (!body) {
        responder.reply(400, resolveDump(Json{{"message", "bad request"}}), kResolveJson);
        return;
    }
    if (!credentialsValid(stringField(*body, "device_id"), stringField(*body, "token"))) {
        responder.reply(401, resolveDump(Json{{"message", "unauthorized"}}), kResolveJson);
        return;
    }
    const QString path = stringField(*body, "path");
    // A path with no listing gets an empty array, sent as the text "[]".
    const Json entries = m_listings.value(path, Json::array());
    // The listing travels as JSON text inside the JSON answer.
    responder.reply(200, resolveDump(Json{{"files", entries.dump()}}), kResolveJson);
}

void FakeResolveService::upload(const LoopbackRequest& request, LoopbackResponder& responder)
{
    Upload upload;
    upload.deviceId = request.queryValue(u"device_id"_s);
    upload.token = request.queryValue(u"token"_s);
    upload.filename = request.queryValue(u"filename"_s);
    upload.remotePath = request.queryValue(u"remote_path"_s);
    upload.contentType = request.header("content-type");
    upload.bytes = request.body;
    // The record is filled and hashed before the credential check but only appended once it
    // passes, so rejected uploads never show in uploads().
    upload.sha256 = QString::fromLatin1(
        QCryptographicHash::hash(request.body, QCryptographicHash::Sha256).toHex());
    if (!credentialsValid(upload.deviceId, upload.token)) {
        responder.reply(401, resolveDump(Json{{"message", "unauthorized"}}), kResolveJson);
        return;
    }
    m_uploads.append(upload);
    responder.reply(200, resolveDump(Json{{"ok", true}, {"size", request.body.size()}}), kResolveJson);
}

} // namespace tessivo::test
