#pragma once

#include "models/json_read.h"

#include <QString>

#include <optional>

namespace tessivo {

/// A home helper (wake agent) of the account.
struct WakeAgent {
    QString id;
    QString name;
    bool online = false;
    bool enabled = false;
    /// Epoch milliseconds.
    std::optional<qint64> lastSeenMs{};

    /// One agent object; the rules of WakeTarget::fromJson.
    static WakeAgent fromJson(const Json& object);
    /// The reply's "agents".
    static QList<WakeAgent> listFromJson(const Json& reply);

    bool operator==(const WakeAgent&) const = default;
};

} // namespace tessivo
