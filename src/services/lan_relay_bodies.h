#pragma once

// What the LAN relay's routes share: the JSON form of a channel value, the
// number reader of request bodies, and the texts of their plain answers.
#include "models/json_read.h"

#include <QString>
#include <QVariant>

#include <optional>

namespace tessivo::lan_relay_bodies {

/// A channel value as JSON: maps, lists and scalars as they are, a number
/// that is not finite as null, anything else as its text or null.
Json variantToJson(const QVariant& value);

/// A number (integer or real); absent gives none, another type throws.
std::optional<double> optionalNumber(const Json& object, const char* key);

inline const QString unauthorizedText = QStringLiteral("unauthorized");
inline const QString notFoundText = QStringLiteral("not found");

} // namespace tessivo::lan_relay_bodies
