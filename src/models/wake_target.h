#pragma once

#include "models/json_read.h"

#include <QString>

#include <optional>

namespace tessivo {

/// A computer of the account that can be woken, as the wake service keeps it.
struct WakeTarget {
    QString id;
    QString name;
    /// The computer's device id in the account.
    QString deviceId;
    /// The MAC address as the server keeps it (not normalised).
    QString mac;
    /// The home helper bound to this target.
    QString agentId;
    bool online = false;
    bool agentOnline = false;
    bool setupComplete = true;
    /// Epoch milliseconds.
    std::optional<qint64> lastSeenMs;

    /// One target object. A missing or empty "id" throws WakeFormatError, a
    /// member of the wrong type (also a "revision" that is no number)
    /// JsonFormatError.
    static WakeTarget fromJson(const Json& object);
    /// The reply's "targets"; one bad element fails the whole list.
    static QList<WakeTarget> listFromJson(const Json& reply);

    WakeTarget withAgentId(const QString& agent) const
    {
        WakeTarget copy = *this;
        copy.agentId = agent;
        return copy;
    }

    bool operator==(const WakeTarget&) const = default;
};

} // namespace tessivo
