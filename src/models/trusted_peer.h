#pragma once

#include "models/json_read.h"

#include <QDateTime>
#include <QString>

namespace tessivo {

/// One entry of either trust list: a host this app reached with a password,
/// or a viewer this host admitted.
struct TrustedPeer {
    QString deviceId;
    QString hostname;
    QString peerOs;
    QDateTime lastUsedAt;

    /// The stored object: "deviceId", "hostname", "peerOs" texts and the
    /// ISO-8601 local times "savedAt" and "lastUsedAt", all required; a
    /// missing key or a time that does not parse throws (and so fails the
    /// whole list). "savedAt" is checked but not kept.
    static TrustedPeer fromJson(const Json& object);
    /// The stored object, keys in the order above.
    Json toJson(const QDateTime& savedAt) const;

    bool operator==(const TrustedPeer&) const = default;
};

} // namespace tessivo
