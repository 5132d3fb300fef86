#pragma once

#include "models/json_format_error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace tessivo {

/// Every JSON text of the app goes through ordered_json, so the key order of
/// a stored text or a body is the order in which it was written.
using Json = nlohmann::ordered_json;

/// The app's strict JSON readers, in one place. "Absent" means the key is
/// missing or its value is null; a value of another type than asked for
/// throws JsonFormatError naming the key.
namespace json {

QString toQString(const std::string& text);
std::string toStd(const QString& text);

/// Deepest nesting of arrays and objects a text may have. Copying or
/// writing a value recurses once per level, so deeper input never becomes a
/// value; no record comes near it.
inline constexpr int maxNesting = 64;

/// Parses a whole text; bad syntax or nesting deeper than maxNesting throws.
Json parse(const QString& text);
Json parse(const QByteArray& utf8);
/// The same without throwing: what parse refuses gives a discarded value.
Json parseOrDiscarded(QByteArrayView utf8);
/// Compact text, non-ASCII kept as is.
QString dump(const Json& value);
/// The same as UTF-8 bytes, for a body on the wire.
QByteArray dumpUtf8(const Json& value);
/// Parses a whole body that must be an object; `what` names it in the message.
Json parseObject(const QByteArray& utf8, const char* what);

/// Throws unless `value` is an object; `what` names it in the message.
const Json& requireObject(const Json& value, const char* what);
const Json& requireArray(const Json& value, const char* what);

bool isAbsent(const Json& object, const char* key);

std::optional<QString> optionalString(const Json& object, const char* key);
QString requiredString(const Json& object, const char* key);
QString stringOr(const Json& object, const char* key, const QString& fallback);

/// An integer value (a number with a fraction is the wrong type).
std::optional<qint64> optionalInt(const Json& object, const char* key);
qint64 requiredInt(const Json& object, const char* key);
/// Any number, truncated towards zero.
std::optional<qint64> optionalTruncatedNumber(const Json& object, const char* key);
qint64 requiredTruncatedNumber(const Json& object, const char* key);

/// True only when the value is exactly the JSON literal true.
bool isExactlyTrue(const Json& object, const char* key);

/// The value as text: a string as it is, a number or flag in its JSON
/// spelling, anything else as compact JSON; absent gives nothing.
std::optional<QString> optionalText(const Json& object, const char* key);

/// Local wall time as ISO-8601 text without zone, with milliseconds
/// ("2024-05-01T08:30:00.000").
QString isoLocal(const QDateTime& time);
/// ISO-8601 text with or without milliseconds and zone; nothing when it
/// does not parse. Text without a zone is local time.
std::optional<QDateTime> parseIso(const QString& text);
/// A required ISO-8601 text that must parse.
QDateTime requiredIsoTime(const Json& object, const char* key);
std::optional<QDateTime> optionalIsoTime(const Json& object, const char* key);

/// Local-time instant from epoch milliseconds.
QDateTime fromEpochMs(qint64 ms);

} // namespace json
} // namespace tessivo
