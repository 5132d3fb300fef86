/*
 * Serves the account API from in-memory state: users keyed by username, a token-to-username map,
 * and the list of every token issued. Every request under /api/account/ goes to handle(), which
 * checks in order whether its path is held or scripted, then handles login and registration.
 * Otherwise it resolves the bearer token to a user that is not deleted before dispatching delete,
 * presence or devices. Held requests are kept with their responders and replayed through handle()
 * by releaseHeld().
 */
#include "support/fake_account_service.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <utility>

using namespace Qt::StringLiterals;


namespace tessivo::test {

namespace {

// The reply bytes are the compact dump() text of the JSON value.
QByteArray body(const Json& value)
{
    return QByteArray::fromStdString(value.dump());
}

// Gives the {"message": text} body that every non-200 answer uses, except scripted ones.
QByteArray message(const QString& text)
{
    return body(Json{{"message", text.toStdString()}});
}

// A missing key and a non-string value both give an empty string, so a field of the wrong type
// counts as absent.
QString textField(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                 : QString();
}

const LoopbackServer::Headers kJson{{"Content-Type"_ba, "application/json; charset=utf-8"_ba}};

} // namespace

FakeAccountService::FakeAccountService(LoopbackServer& server) : m_server(server)
{
    m_server.route(u"/api/account/*"_s, [this](const LoopbackRequest& request, LoopbackResponder r) {
        handle(request, r);
    });
}

QString FakeAccountService::addUser(const QString& username, const QString& password,
                                    const QString& displayName)
{
    User user;
    // Ids count up from u-1 for each service instance. Inserting under an existing username
    // replaces that user, including devices and the deleted flag.
    user.userId = u"u-"_s + QString::number(m_nextUserId++);
    user.username = username;
    user.password = password;
    user.displayName = displayName;
    m_users.insert(username, user);
    return user.userId;
}

QString FakeAccountService::issueToken(const QString& username)
{
    // The token is two random 64-bit values in hex. Its length varies because QString::number
    // drops leading zeros.
    const quint64 a = QRandomGenerator::global()->generate64();
    const quint64 b = QRandomGenerator::global()->generate64();
    const QString token = u"tok_"_s + QString::number(a, 16) + QString::number(b, 16);
    m_tokens.insert(token, username);
    m_issued.append(token);
    return token;
}

void FakeAccountService::expireTokens()
{
    // m_issued is left untouched, so tokensIssued() still lists the expired tokens.
    m_tokens.clear();
}

void FakeAccountService::addDevice(const QString& username, const Json& device)
{
    // operator[] inserts a default User when the name is unknown; a later addUser with that name
    // replaces it, devices included.
    m_users[username].devices.push_back(device);
}

void FakeAccountService::script(const QString& path, int status, const QByteArray& raw)
{
    m_scripts.insert(path, {status, raw});
}

void FakeAccountService::clearScript(const QString& path)
{
    m_scripts.remove(path);
}

std::optional<FakeAccountService::User> FakeAccountService::user(const QString& username) const
{
    const auto it = m_users.constFind(username);
    if (it == m_users.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

FakeAccountService::User* FakeAccountService::userForToken(const LoopbackRequest& request)
{
    // The token is everything after the 7-character "Bearer " prefix.
    const QByteArray header = request.header("authorization");
    if (!header.startsWith("Bearer ")) {
        return nullptr;
    }
    const auto it = m_tokens.constFind(QString::fromUtf8(header.mid(7)));
    if (it == m_tokens.constEnd()) {
        return nullptr;
    }
    // For a token issued to a name that has no user, operator[] inserts a blank User. A token
    // stops resolving once its user is marked deleted.
    User* user = &m_users[*it];
    return user->deleted ? nullptr : user;
}

Json FakeAccountService::sessionReply(User& user)
{
    Json reply{{"token", issueToken(user.username).toStdString()},
               {"user_id", user.userId.toStdString()},
               {"username", user.username.toStdString()}};
    if (!user.displayName.isEmpty()) {
        reply["display_name"] = user.displayName.toStdString();
    }
    return reply;
}

void FakeAccountService::releaseHeld()
{
    // Holds are cleared before replay, otherwise handle() would queue each replayed request again.
    // The exchange empties m_waiting first, so the loop does not walk a list that handle() may be
    // appending to.
    m_held.clear();
    const auto waiting = std::exchange(m_waiting, {});
    for (const auto& [request, responder] : waiting) {
        handle(request, responder);
    }
}

void FakeAccountService::handle(const LoopbackRequest& request, LoopbackResponder r)
{
    // Holding is checked before scripts, so a held and scripted path answers its script only after
    // release.
    if (m_held.contains(request.path)) {
        m_waiting.append({request, r});
        return;
    }
    if (const auto it = m_scripts.constFind(request.path); it != m_scripts.constEnd()) {
        r.reply(it->status, it->body, kJson);
        return;
    }
    const bool isPost = request.method == "POST";
    // A GET skips parsing and uses an empty object, so the same field lookups work. The
    // non-throwing parse gives a discarded value on malformed JSON.
    const Json in = isPost ? Json::parse(request.body.toStdString(), nullptr, false) : Json::object();
    // A well-formed POST body that is an array or a scalar also gets 422.
    if (in.is_discarded() || !in.is_object()) {
        r.reply(422, message(u"请求格式错误"_s), kJson);
        return;
    }

    if (isPost && request.path == u"/api/account/login"_s) {
        const auto it = m_users.find(textField(in, "username"));
        // An unknown user, a deleted user and a wrong password all get the same 401.
        if (it == m_users.end() || it->deleted || it->password != textField(in, "password")) {
            r.reply(401, message(kBadCredentials), kJson);
            return;
        }
        r.reply(200, body(sessionReply(*it)), kJson);
        return;
    }
    if (isPost && request.path == u"/api/account/register"_s) {
        const QString username = textField(in, "username");
        const QString password = textField(in, "password");
        if (username.isEmpty() || password.isEmpty()) {
            r.reply(422, message(u"用户名和密码不能为空"_s), kJson);
            return;
        }
        // The name of a deleted user can be registered again; addUser then overwrites the old
        // record.
        if (m_users.contains(username) && !m_users.value(username).deleted) {
            r.reply(409, message(kUsernameTaken), kJson);
            return;
        }
        addUser(username, password, textField(in, "display_name"));
        r.reply(200, body(sessionReply(m_users[username])), kJson);
        return;
    }

    // Login and registration need no token. Every other path, unknown ones included, gets 401
    // before any 404 when the token does not resolve.
    User* user = userForToken(request);
    if (user == nullptr) {
        r.reply(401, message(kExpiredMessage), kJson);
        return;
    }
    if (isPost && request.path == u"/api/account/delete"_s) {
        // A wrong password here gets 403, which keeps it apart from the 401 for a bad token.
        if (user->password != textField(in, "password")) {
            r.reply(403, message(kWrongPassword), kJson);
            return;
        }
        user->deleted = true;
        r.reply(200, body(Json{{"ok", true}}), kJson);
        return;
    }
    if (isPost && request.path == u"/api/account/presence"_s) {
        const std::string id = textField(in, "device_id").toStdString();
        Json entry{{"device_id", id},
                   {"hostname", textField(in, "hostname").toStdString()},
                   {"platform", textField(in, "platform").toStdString()},
                   {"updated_at_ms", QDateTime::currentMSecsSinceEpoch()}};
        Json& devices = user->devices;
        bool replaced = false;
        // Every entry with a matching device_id is overwritten, not only the first. Entries that
        // are not objects are skipped, since value() needs an object.
        for (Json& d : devices) {
            if (d.is_object() && d.value("device_id", Json()) == Json(id)) {
                d = entry;
                replaced = true;
            }
        }
        if (!replaced) {
            devices.push_back(entry);
        }
        r.reply(200, body(Json{{"ok", true}}), kJson);
        return;
    }
    if (request.method == "GET" && request.path == u"/api/account/devices"_s) {
        r.reply(200, body(Json{{"devices", user->devices}}), kJson);
        return;
    }
    // Reached for an unknown path, or for a known path with the wrong method, once the token has
    // resolved.
    r.reply(404, message(u"未找到"_s), kJson);
}

} // namespace tessivo::test
