/*
 * Turns a stored exception pointer back into display text by rethrowing it and catching it by
 * type. An AppError gives its message, other standard exceptions give their what() text, and
 * anything else gives a fallback.
 */
#include "models/app_error.h"

namespace tessivo {

QString errorText(const std::exception_ptr& error, const QString& fallback)
{
    try {
        // A null pointer is never rethrown and goes straight to the fallback.
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const AppError& e) {
        return e.message();
    } catch (const std::exception& e) {
        QString text = QString::fromUtf8(e.what());
        const QString prefix = QStringLiteral("Exception: ");
        // Only the first "Exception: " is removed, wherever it stands: "Exception: timeout" gives
        // "timeout".
        const qsizetype at = text.indexOf(prefix);
        if (at >= 0) {
            text.remove(at, prefix.size());
        }
        // Text left blank falls back, but non-blank text is returned untrimmed.
        return text.trimmed().isEmpty() ? fallback : text;
    } catch (...) {
    }
    return fallback;
}

QString exceptionText(const std::exception_ptr& error)
{
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const AppError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

} // namespace tessivo
