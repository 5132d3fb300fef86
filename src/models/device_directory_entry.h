#pragma once

#include "models/wake_target.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessivo {

/// One row of the merged device directory; built only by
/// mergeDeviceDirectory and handed out as built.
struct DeviceDirectoryEntry {
    static inline const QString kUnknownPlatform = QStringLiteral("未知系统");

    /// deviceDirectoryKey of the row's scope and primary id.
    QString key;
    /// The primary device id.
    QString deviceId;
    QString name;
    /// "未知系统" when unknown.
    QString platform = kUnknownPlatform;
    /// Normalised; none for rows without a scope ("legacy").
    std::optional<QString> endpointScope;
    bool online = false;
    /// Present in the saved-device book.
    bool favorite = false;
    /// Belongs to the signed-in account.
    bool accountOwned = false;
    /// The latest known contact.
    std::optional<QDateTime> lastSeen;
    /// The wake target of the row's wake group.
    std::optional<WakeTarget> wake;
    /// The primary id first, then the other ids merged into the row in
    /// ascending order; empty when the row has no wake group.
    QStringList deviceIds;
    /// The directory keys of deviceIds other than the row's own key.
    QStringList aliasKeys;

    bool operator==(const DeviceDirectoryEntry&) const = default;
};

} // namespace tessivo
