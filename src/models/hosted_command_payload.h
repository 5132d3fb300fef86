#pragma once

#include "models/json_read.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <optional>

namespace tessivo::command_payload {

/// A number (integer or real) as a real; absent or null gives none, any
/// other type throws JsonFormatError.
std::optional<double> optionalNumber(const Json& payload, const char* key);

/// The point of two numbers; none when either is absent (both are still
/// read, so a value of the wrong type throws either way).
std::optional<QPointF> optionalPoint(const Json& payload, const char* xKey, const char* yKey);

/// A text; absent or null gives none, any other type throws.
std::optional<QString> optionalText(const Json& payload, const char* key);

/// The points of a drag path: a list of points, each a list whose first two
/// items are the numbers x and y. Absent or null gives none; a value that is
/// no list, or a point that is not such a list, throws JsonFormatError.
std::optional<QList<QPointF>> optionalPoints(const Json& payload, const char* key);

/// Outside text as a log line may carry it: no control or format characters.
QString plain(const QString& text);

} // namespace tessivo::command_payload
