#pragma once

#include "models/json_read.h"

#include <QString>

namespace tessivo {

/// The signed-in account.
struct AccountSession {
    QString token;
    QString userId;
    QString username;
    /// The username when the reply or the stored record has none.
    QString displayName;

    /// Reads the server's login or registration reply ("token", "user_id",
    /// "username", "display_name"). A key of another type than text throws
    /// JsonFormatError; an empty or absent token, user id or username throws
    /// AppError "账号响应不完整".
    static AccountSession fromServerJson(const Json& reply);

    bool operator==(const AccountSession&) const = default;
};

} // namespace tessivo
