#pragma once

#include "support/loopback_server.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace tessivo::test {

using Json = nlohmann::ordered_json;

/// The server's account API on a loopback server: POST /api/account/login,
/// /register, /delete and /presence, GET /api/account/devices. Users sign in
/// with a password and get a bearer token; presence adds or updates the
/// calling device in the user's device list. A request with an unknown or
/// expired token gets 401 {"message": kExpiredMessage}. Any path can be
/// scripted to answer a fixed status and raw body instead.
class FakeAccountService {
public:
    static inline const QString kExpiredMessage = QStringLiteral("登录状态已失效，请重新登录");
    static inline const QString kBadCredentials = QStringLiteral("用户名或密码错误");
    static inline const QString kUsernameTaken = QStringLiteral("用户名已存在");
    static inline const QString kWrongPassword = QStringLiteral("密码错误");

    struct User {
        QString userId;
        QString username;
        QString password;
        QString displayName;
        Json devices = Json::array();
        bool deleted = false;
    };

    /// Installs the routes on `server`, which must outlive this object.
    explicit FakeAccountService(LoopbackServer& server);

    /// Adds a user and gives its user id.
    QString addUser(const QString& username, const QString& password,
                    const QString& displayName = {});
    /// A valid token for the user, as a login would hand out.
    QString issueToken(const QString& username);
    /// Every token handed out so far stops working.
    void expireTokens();
    /// Adds a raw entry to the user's device list, as the server holds it.
    void addDevice(const QString& username, const Json& device);

    /// From now on `path` answers `status` with `body` as it stands.
    void script(const QString& path, int status, const QByteArray& body);
    void clearScript(const QString& path);

    /// Requests to `path` wait unanswered until releaseHeld(), which answers
    /// them as usual (with the state at that time).
    void hold(const QString& path) { m_held.insert(path); }
    void releaseHeld();
    int heldCount() const { return static_cast<int>(m_waiting.size()); }

    std::optional<User> user(const QString& username) const;
    /// Tokens handed out by login, register and issueToken, oldest first.
    const QList<QString>& tokensIssued() const { return m_issued; }
    LoopbackServer& server() const { return m_server; }
    QUrl baseUrl() const { return m_server.url(QString()); }

private:
    struct Scripted {
        int status;
        QByteArray body;
    };

    void handle(const LoopbackRequest& request, LoopbackResponder responder);
    User* userForToken(const LoopbackRequest& request);
    Json sessionReply(User& user);

    LoopbackServer& m_server;
    QHash<QString, User> m_users; // by username
    QHash<QString, QString> m_tokens; // token to username
    QList<QString> m_issued;
    QHash<QString, Scripted> m_scripts;
    QSet<QString> m_held;
    QList<std::pair<LoopbackRequest, LoopbackResponder>> m_waiting;
    int m_nextUserId = 1;
};

} // namespace tessivo::test
