#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace tessivo {

/// What is known about a socket failure; each part is shown only when known.
struct SocketFailureDetails {
    QString address; ///< the address that failed (not the server URL)
    int port = 0;
    std::optional<int> osErrorCode;
    QString osMessage;
};

/// The user text of a server error reply: its "message" when the body is a
/// JSON object holding a non-blank text there, else "请求失败".
QString extractApiMessage(const QString& body);

/// "无法建立安全连接…" for a failed TLS handshake with the server at `address`.
QString tlsFailureText(const QString& tlsMessage, const QUrl& address);

/// "无法连接服务器…" for a server that could not be reached at `address`.
QString socketFailureText(const QUrl& address, const SocketFailureDetails& details);

} // namespace tessivo
