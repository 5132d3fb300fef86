// The plain rules of one row of the device directory that cards, the
// sidebar and the pages share: its status line, whether it is listed first,
// whether it can be entered now, and its page's path.
#pragma once

#include "models/device_directory_entry.h"
#include "models/wake_request.h"
#include "ui/ts_tone.h"

#include <QString>

#include <optional>

namespace tessivo {

struct DeviceAbilities;

/// A device's status line and its tone.
struct DeviceStatus {
    QString label;
    TsTone tone = TsTone::neutral;
    bool operator==(const DeviceStatus&) const = default;
};

/// Account-owned, a favourite, or with a wake target.
bool isPrimaryDevice(const DeviceDirectoryEntry& entry);
/// "/device/" and the URI-component encoding of the entry's key.
QString devicePath(const DeviceDirectoryEntry& entry);
/// "/device/" and the URI-encoded key.
QString devicePath(const QString& key);

/// A wake request stays "sent" for this long after it was made.
inline constexpr qint64 kWakeSignalShownMs = 600'000;
/// The status rules, first that applies: online; waking; an unconfirmed
/// request younger than 10 minutes; a device known only by its code;
/// offline. `nowMs` is epoch milliseconds.
DeviceStatus deviceStatusOf(const DeviceDirectoryEntry& entry, bool waking,
                            const std::optional<WakeRequest>& latestRequest, qint64 nowMs);
/// Controllable, and online or of unknown state (known only by its code).
bool canConnectNow(const DeviceDirectoryEntry& entry, const DeviceAbilities& abilities);

} // namespace tessivo
