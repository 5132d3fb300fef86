#pragma once

#include <QString>

#include <exception>

namespace tessivo::auth_log {

/// The text the account holder keeps for a failure.
QString messageOf(const std::exception_ptr& error);
/// One diagnostic line of the account holder (redacted by the printer).
void line(const QString& text);

} // namespace tessivo::auth_log
