// What a device card shows beside its status: the platform's name, the
// list card's subtitle, the tile's hint and the card's one button.
#pragma once

#include "models/device_directory_entry.h"
#include "ui/ts_platform.h"
#include "widgets/device_abilities.h"

#include <QSize>
#include <QString>

#include <optional>

namespace tessivo {

/// The list card's one-line description.
QString deviceSubtitle(const DeviceDirectoryEntry& entry, const QString& statusLabel,
                       const DeviceAbilities& abilities);
/// The tile's line above its action.
QString deviceGridHint(const DeviceDirectoryEntry& entry, const DeviceAbilities& abilities);

/// A card's button: power, connect, or none.
struct DevicePrimaryAction {
    enum class Kind { none, power, connect };
    Kind kind = Kind::none;
    QString label;
    bool enabled = false;
    QSize minimumSize;
    bool operator==(const DevicePrimaryAction&) const = default;
};
/// `waking`: a wake of the entry's target is in flight; `connectingKey`:
/// the key whose connect flow runs, if any.
DevicePrimaryAction devicePrimaryAction(const DeviceDirectoryEntry& entry,
                                        const DeviceAbilities& abilities, bool waking,
                                        bool wakeBusy, const std::optional<QString>& connectingKey,
                                        bool compact);

} // namespace tessivo
