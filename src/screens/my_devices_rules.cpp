/*
 * Holds the pure rules behind the My devices page: how the directory splits into primary, visible
 * and recent lists, which subtitle, empty state and recent card show, the width breakpoints, and
 * each card's subtitle, hint and primary button. Every function reads only its arguments, so the
 * screen recomputes everything from them on each rebuild.
 */
#include "screens/my_devices_rules.h"

#include "flows/device_actions.h"

using namespace Qt::StringLiterals;

namespace tessivo {

bool deviceMatchesSearch(const DeviceDirectoryEntry& entry, const QString& search)
{
    if (search.isEmpty()) {
        return true;
    }
    // Name, id and merged ids are joined with spaces, so one search can hit any of them.
    // Lower-casing both sides makes the match case-insensitive: name "Office" with id "123" gives
    // "office 123", which the search "CE 1" matches across the join.
    const QString haystack =
        (entry.name + u' ' + entry.deviceId + u' ' + entry.deviceIds.join(u' ')).toLower();
    return haystack.contains(search.toLower());
}

bool devicePassesFilter(const DeviceDirectoryEntry& entry, const QString& filter)
{
    // Any other filter text, kFilterAll included, passes every entry.
    if (filter == kFilterOnline) {
        return entry.online;
    }
    if (filter == kFilterFavorite) {
        return entry.favorite;
    }
    return true;
}

MyDevicesLists myDevicesLists(const QList<DeviceDirectoryEntry>& directory,
                              const QString& filter, const QString& search)
{
    MyDevicesLists lists;
    for (const DeviceDirectoryEntry& entry : directory) {
        if (isPrimaryDevice(entry)) {
            // Primary entries count towards primary and onlineCount whatever the filter and
            // search, so the subtitle's totals stay fixed while only visible narrows. Other
            // entries go to recent, narrowed by the search but never by the filter.
            lists.primary << entry;
            if (entry.online) {
                ++lists.onlineCount;
            }
            if (devicePassesFilter(entry, filter) && deviceMatchesSearch(entry, search)) {
                lists.visible << entry;
            }
        } else if (deviceMatchesSearch(entry, search)) {
            lists.recent << entry;
        }
    }
    return lists;
}

std::optional<QString> myDevicesSubtitle(const MyDevicesLists& lists)
{
    if (lists.primary.isEmpty()) {
        return std::nullopt;
    }
    // For example, 5 primary devices with 2 online give "共 5 台 · 2 台在线".
    return u"共 %1 台 · %2 台在线"_s.arg(lists.primary.size()).arg(lists.onlineCount);
}

bool showDeviceSearch(int directorySize, const QString& search)
{
    // The field appears once the directory has more than four entries, and stays while search text
    // is present so that text can still be cleared.
    return directorySize > 4 || !search.isEmpty();
}

bool toolbarInOneRow(int width)
{
    return width >= 560;
}

// Below 640 gives one column, 640 to 999 gives two, and 1000 and up gives three.
int deviceColumns(int width)
{
    if (width >= 1000) {
        return 3;
    }
    return width >= 640 ? 2 : 1;
}

int deviceTileWidth(int width, int columns)
{
    // The 15-pixel… gaps of 16 between columns are removed before splitting: width 1000 with 3
    // columns gives (1000 − 32) / 3 = 322, with integer division dropping the remainder.
    return (width - (columns - 1) * 16) / columns;
}

MyDevicesEmpty myDevicesEmpty(const MyDevicesLists& lists, const QString& filter,
                              const QString& search)
{
    if (!lists.visible.isEmpty()) {
        return {};
    }
    // With the All filter, a search that matches only recent devices shows its results in the
    // recent card, so no empty state stands in.
    if (filter == kFilterAll && !lists.recent.isEmpty() && !search.isEmpty()) {
        return {};
    }
    MyDevicesEmpty empty;
    empty.shown = true;
    if (!search.isEmpty()) {
        empty.title = u"没有匹配的设备"_s;
    } else if (filter == kFilterAll) {
        empty.title = u"还没有设备"_s;
        empty.message = u"在另一台设备上登录同一账号即可自动出现，也可以输入设备码添加。"_s;
        empty.addButton = true;
    } else {
        // The title embeds the filter text, so each non-All chip gets its own message.
        empty.title = u"没有"_s + filter + u"设备"_s;
    }
    return empty;
}

bool showRecentCard(const MyDevicesLists& lists, const QString& filter)
{
    return filter == kFilterAll && !lists.recent.isEmpty();
}

bool recentListOpen(bool expanded, const QString& search)
{
    return expanded || !search.isEmpty();
}

QString tsPlatformName(TsPlatform platform)
{
    switch (platform) {
    case TsPlatform::windows:
        return u"Windows"_s;
    case TsPlatform::macos:
        return u"macOS"_s;
    case TsPlatform::android:
        return u"Android"_s;
    case TsPlatform::ios:
        return u"iOS"_s;
    case TsPlatform::linuxOs:
        return u"Linux"_s;
    case TsPlatform::unknown:
        break;
    }
    // Unknown, and any value the switch does not name, falls back to the directory's
    // unknown-platform text.
    return DeviceDirectoryEntry::kUnknownPlatform;
}

namespace {

bool wakeReady(const DeviceDirectoryEntry& entry)
{
    return entry.wake && entry.wake->setupComplete;
}

} // namespace

QString deviceSubtitle(const DeviceDirectoryEntry& entry, const QString& statusLabel,
                       const DeviceAbilities& abilities)
{
    QStringList parts{statusLabel};
    const TsPlatform platform = tsPlatformOf(entry.platform);
    if (platform != TsPlatform::unknown) {
        parts << tsPlatformName(platform);
    }
    if (abilities.isSelf) {
        parts << u"本机"_s;
    }
    // The wake note shows only for an offline device whose wake setup is complete. Such a device
    // does not also get the "cannot be remotely controlled" note.
    const bool wakePart = wakeReady(entry) && !entry.online;
    if (wakePart) {
        parts << u"可远程开机"_s;
    }
    if (!abilities.canControl && !abilities.isSelf && !wakePart) {
        parts << u"暂不支持被远程控制"_s;
    }
    return parts.join(u" · "_s);
}

QString deviceGridHint(const DeviceDirectoryEntry& entry, const DeviceAbilities& abilities)
{
    // The order of checks sets the priority: completed wake setup first, then a blocked reason,
    // then online, then a device that is neither account-owned nor wake-capable.
    if (wakeReady(entry)) {
        return u"已开启远程开机"_s;
    }
    if (abilities.controlBlockedReason) {
        return *abilities.controlBlockedReason;
    }
    if (entry.online) {
        return u"可以连接"_s;
    }
    if (!entry.accountOwned && !entry.wake) {
        return u"输入对方验证码即可连接"_s;
    }
    return u"等待设备上线"_s;
}

DevicePrimaryAction devicePrimaryAction(const DeviceDirectoryEntry& entry,
                                        const DeviceAbilities& abilities, bool waking,
                                        bool wakeBusy, const std::optional<QString>& connectingKey,
                                        bool compact)
{
    const QSize size(compact ? 64 : 88, 36);
    // Power outranks connect. It is offered for an offline entry with a wake target that the
    // abilities allow to wake. It is disabled while this wake runs or while the wake holder is
    // busy with any wake.
    if (!entry.online && abilities.canWake && entry.wake) {
        const bool inFlight = waking;
        return {DevicePrimaryAction::Kind::power, inFlight ? u"开机中"_s : u"开机"_s,
                !inFlight && !wakeBusy, size};
    }
    if (canConnectNow(entry, abilities)) {
        // Only the card whose key matches the running connect flow shows the in-progress label,
        // but any running flow disables every connect button.
        const bool mine = connectingKey && *connectingKey == entry.key;
        return {DevicePrimaryAction::Kind::connect, mine ? u"连接中…"_s : u"连接"_s,
                !connectingKey.has_value(), size};
    }
    // The default action has kind none, no label and is disabled.
    return {};
}

} // namespace tessivo
