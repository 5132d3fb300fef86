#pragma once

#include "flows/device_abilities.h"
#include "models/device_directory_entry.h"
#include "ui/ts_platform.h"

#include <QList>
#include <QSize>
#include <QString>

#include <optional>

namespace tessivo {

/// The home page's lists, derived from the directory on every build.
struct MyDevicesLists {
    QList<DeviceDirectoryEntry> primary;
    QList<DeviceDirectoryEntry> visible;
    QList<DeviceDirectoryEntry> recent;
    int onlineCount = 0;
};

inline const QString kFilterAll = QStringLiteral("全部");
inline const QString kFilterOnline = QStringLiteral("在线");
inline const QString kFilterFavorite = QStringLiteral("收藏");

/// Name, id and merged ids, lower-cased, contain the lower-cased search.
bool deviceMatchesSearch(const DeviceDirectoryEntry& entry, const QString& search);
/// "在线" online only, "收藏" favourites only, any other text everything.
bool devicePassesFilter(const DeviceDirectoryEntry& entry, const QString& filter);
MyDevicesLists myDevicesLists(const QList<DeviceDirectoryEntry>& directory,
                              const QString& filter, const QString& search);
/// "共 N 台 · M 台在线", none without primary devices.
std::optional<QString> myDevicesSubtitle(const MyDevicesLists& lists);
bool showDeviceSearch(int directorySize, const QString& search);
/// The chips and the search field share one row from this width on.
bool toolbarInOneRow(int width);
/// 1, 2 or 3 columns for the device area's width.
int deviceColumns(int width);
/// The width of one tile of `columns`, 16 apart.
int deviceTileWidth(int width, int columns);

/// What stands where the cards would be when none is visible.
struct MyDevicesEmpty {
    bool shown = false;
    QString title;
    std::optional<QString> message;
    bool addButton = false;
    bool operator==(const MyDevicesEmpty&) const = default;
};
MyDevicesEmpty myDevicesEmpty(const MyDevicesLists& lists, const QString& filter,
                              const QString& search);
bool showRecentCard(const MyDevicesLists& lists, const QString& filter);
bool recentListOpen(bool expanded, const QString& search);

/// "Windows", "macOS", "Android", "iOS", "Linux", or "未知系统".
QString tsPlatformName(TsPlatform platform);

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
