#pragma once

#include <QString>

namespace tessivo {

/// Makes a text safe for a log line: a token shows only its first 8
/// characters, a password or other secret never shows. It knows secrets in
/// URL queries and `key=value` lists, "Bearer …" values, Authorization and
/// Cookie headers, and JSON-like `"key": "value"` fragments. Keys are judged
/// by their words ("session_token", "sessionToken", "password_hash", …).
QString redact(const QString& text);

/// A token as a log line may show it: its first 8 characters and "...";
/// a token of 8 characters or fewer is hidden whole.
QString redactToken(const QString& token);

} // namespace tessivo
