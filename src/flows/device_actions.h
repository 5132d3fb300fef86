#pragma once

#include "models/device_directory_entry.h"
#include "models/wake_request.h"
#include "models/wake_target.h"
#include "ui/ts_tone.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tessivo {

struct DeviceAbilities;
class HolderContext;
class WakeProvider;

/// The directory key of the entry whose connect flow runs, app-wide; none
/// between flows. Views listen to show progress on that device.
class ConnectingDevice : public QObject {
    Q_OBJECT
public:
    static ConnectingDevice& instance();

    const std::optional<QString>& key() const noexcept { return m_key; }
    void set(std::optional<QString> key);

Q_SIGNALS:
    void changed();

private:
    std::optional<QString> m_key;
};

/// The process-wide `connectingDevice`.
inline ConnectingDevice& connectingDevice()
{
    return ConnectingDevice::instance();
}

/// A device's status line and its tone.
struct DeviceStatus {
    QString label;
    TsTone tone = TsTone::neutral;
    bool operator==(const DeviceStatus&) const = default;
};

/// The merged directory for the current server, from the holders of
/// `holders`: the account's devices only when their list belongs to the
/// server's scope.
QList<DeviceDirectoryEntry> deviceDirectory(HolderContext& holders);
/// The same for `view`'s window, and `onChange` runs (until `view` goes)
/// whenever one of the five holders it is built from notifies. A view
/// subscribes once however often it calls this.
QList<DeviceDirectoryEntry> watchDeviceDirectory(QWidget* view, std::function<void()> onChange);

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
DeviceStatus deviceStatus(const DeviceDirectoryEntry& entry, const WakeProvider& wake);
/// Controllable, and online or of unknown state (known only by its code).
bool canConnectNow(const DeviceDirectoryEntry& entry, const DeviceAbilities& abilities);

/// Unsaves every id of a favourite in its scope, or saves the entry.
/// Address-book failures pass on.
QCoro::Task<> toggleFavorite(QWidget* context, DeviceDirectoryEntry entry);
/// Wakes the target and tells the outcome in a snack bar. Never throws for
/// a refused wake.
QCoro::Task<> wakeDevice(QWidget* context, WakeTarget target);
/// The "添加设备" dialog; completes after it closed and its fields went.
QCoro::Task<> showAddDeviceDialog(QWidget* context);
/// The device code as stored by the add dialog: spaces removed, trimmed.
QString addDeviceCode(const QString& typed);

/// The one way device pages connect: one flow at a time app-wide, the
/// server check, the connection dialog, then the session and the viewer
/// ("/files/…" with `files`) unless the flow went stale meanwhile, when the
/// new session is ended instead.
QCoro::Task<> connectToDevice(QWidget* context, DeviceDirectoryEntry entry, bool files = false);

} // namespace tessivo
