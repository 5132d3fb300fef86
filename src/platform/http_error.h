#pragma once

#include "models/app_error.h"

#include <QString>
#include <QUrl>

namespace tessivo {

/// The one classification of HTTP failures. Callers branch on `kind()`; the
/// message is for logs and for the services that turn it into user text.
class HttpError : public AppError {
public:
    enum class Kind {
        Tls,       ///< handshake failed or the certificate is not trusted
        Socket,    ///< refused, reset, unreachable, malformed reply, local I/O
        TimedOut,  ///< a connect, reply or body limit ran out
        Status,    ///< a reply came but its status is not what the caller needs
        TooLarge,  ///< the reply body exceeds the request's cap
        Cancelled, ///< the client was closed or the request aborted
    };

    HttpError(Kind kind, const QString& message, const QUrl& url = {}, int statusCode = 0)
        : AppError(message, codeFor(kind)), m_kind(kind), m_url(url), m_statusCode(statusCode)
    {
    }

    /// A reply with an unwanted status: message such as "register failed: 500".
    static HttpError status(int statusCode, const QString& message, const QUrl& url = {})
    {
        return HttpError(Kind::Status, message, url, statusCode);
    }

    Kind kind() const noexcept { return m_kind; }
    /// The address the failure belongs to (may be a base address, or empty).
    const QUrl& url() const noexcept { return m_url; }
    /// The reply's status for `Kind::Status`, else 0.
    int statusCode() const noexcept { return m_statusCode; }

    static QString codeFor(Kind kind)
    {
        switch (kind) {
        case Kind::Tls:
            return QStringLiteral("tls");
        case Kind::Socket:
            return QStringLiteral("socket");
        case Kind::TimedOut:
            return QStringLiteral("timeout");
        case Kind::Status:
            return QStringLiteral("status");
        case Kind::TooLarge:
            return QStringLiteral("too_large");
        case Kind::Cancelled:
            return QStringLiteral("cancelled");
        }
        return {};
    }

private:
    Kind m_kind;
    QUrl m_url;
    int m_statusCode;
};

} // namespace tessivo
