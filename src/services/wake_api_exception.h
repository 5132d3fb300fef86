#pragma once

#include "models/app_error.h"

namespace tessivo {

/// A failed wake call (and a failed run of the Windows process runner):
/// `code()` is the server's code or a local one, `message()` the finished
/// text for the user. `statusCode` is the reply's HTTP status, 401 when no
/// account token was available, and 0 for other failures without a reply.
class WakeApiException : public AppError {
public:
    WakeApiException(const QString& code, const QString& message, int statusCode = 0)
        : AppError(message, code), m_statusCode(statusCode)
    {
    }

    int statusCode() const noexcept { return m_statusCode; }

private:
    int m_statusCode;
};

} // namespace tessivo
