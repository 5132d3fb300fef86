#include "screens/my_devices_rules.h"

#include "widgets/device_rules.h"

using namespace Qt::StringLiterals;

namespace tessivo {

bool deviceMatchesSearch(const DeviceDirectoryEntry& entry, const QString& search)
{
    if (search.isEmpty()) {
        return true;
    }
    const QString haystack =
        (entry.name + u' ' + entry.deviceId + u' ' + entry.deviceIds.join(u' ')).toLower();
    return haystack.contains(search.toLower());
}

bool devicePassesFilter(const DeviceDirectoryEntry& entry, const QString& filter)
{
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
    return u"共 %1 台 · %2 台在线"_s.arg(lists.primary.size()).arg(lists.onlineCount);
}

bool showDeviceSearch(int directorySize, const QString& search)
{
    return directorySize > 4 || !search.isEmpty();
}

bool toolbarInOneRow(int width)
{
    return width >= 560;
}

int deviceColumns(int width)
{
    if (width >= 1000) {
        return 3;
    }
    return width >= 640 ? 2 : 1;
}

int deviceTileWidth(int width, int columns)
{
    return (width - (columns - 1) * 16) / columns;
}

MyDevicesEmpty myDevicesEmpty(const MyDevicesLists& lists, const QString& filter,
                              const QString& search)
{
    if (!lists.visible.isEmpty()) {
        return {};
    }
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

} // namespace tessivo
