/*
 * Builds the signed-in session from the server's login or registration reply and refuses a reply
 * that lacks a token, user id or username.
 */
#include "models/account_session.h"

using namespace Qt::StringLiterals;

namespace tessivo {

AccountSession AccountSession::fromServerJson(const Json& reply)
{
    json::requireObject(reply, "账号响应");
    AccountSession session;
    session.token = json::stringOr(reply, "token", {});
    session.userId = json::stringOr(reply, "user_id", {});
    session.username = json::stringOr(reply, "username", {});
    const QString displayName = json::stringOr(reply, "display_name", {});
    if (session.token.isEmpty() || session.userId.isEmpty() || session.username.isEmpty()) {
        throw AppError(u"账号响应不完整"_s);
    }
    // An empty display name falls back to the username, so a reply with "" for user "user42" shows
    // "user42".
    session.displayName = displayName.isEmpty() ? session.username : displayName;
    return session;
}

} // namespace tessivo
