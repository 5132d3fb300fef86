#pragma once

#include <QString>

#include <stdexcept>

namespace tessivo {

/// Base of the app's own errors: a finished user-facing message and, where
/// callers must tell failures apart, a snake_case code. Holders show
/// `message()` as it stands.
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString& message, const QString& code = {})
        : std::runtime_error(message.toStdString()), m_message(message), m_code(code)
    {
    }

    const QString& message() const noexcept { return m_message; }
    const QString& code() const noexcept { return m_code; }

private:
    QString m_message;
    QString m_code;
};

/// The text a holder keeps for its view after an operation failed: an
/// AppError's message, otherwise the error's text with its first
/// "Exception: " removed, otherwise `fallback`.
QString errorText(const std::exception_ptr& error, const QString& fallback);

/// The error's own text, untouched: an AppError's message, else what();
/// "unknown error" for anything else.
QString exceptionText(const std::exception_ptr& error);

} // namespace tessivo
