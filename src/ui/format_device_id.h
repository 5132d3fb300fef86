#pragma once

#include <QString>

namespace tessivo {

/// Groups a numeric id of seven or more ASCII digits in threes from the right
/// ("123456789" → "123 456 789"); any other text comes back unchanged.
QString formatDeviceId(const QString& id);

} // namespace tessivo
