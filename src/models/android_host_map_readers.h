#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace tessivo::host_map {

// Strict readers for maps that come over a method channel. Absent keys and
// null values give none; a value of another type throws
// std::invalid_argument naming the record and key.

std::optional<bool> readBool(const QVariantMap& map, const QString& key, const char* record);
std::optional<QString> readText(const QVariantMap& map, const QString& key, const char* record);
std::optional<qint64> readInteger(const QVariantMap& map, const QString& key, const char* record);
/// Any finite number, its fraction dropped.
std::optional<qint64> readTruncated(const QVariantMap& map, const QString& key, const char* record);
std::optional<QByteArray> readBytes(const QVariantMap& map, const QString& key, const char* record);

/// The value is an integer type of the channel codec.
bool isInteger(const QVariant& value);
/// The value is an integer or a real.
bool isNumber(const QVariant& value);

} // namespace tessivo::host_map
