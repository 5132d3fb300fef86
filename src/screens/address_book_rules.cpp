/*
 * Pure rules for the address book page, with no state. They map a platform text to an icon, turn a
 * last-connection time into a short relative text, and choose how a tap on a saved device connects
 * on the current server.
 */
#include "screens/address_book_rules.h"

#include "utils/endpoint_scope.h"

using namespace Qt::StringLiterals;

namespace tessivo {

TsIcon addressBookPlatformIcon(const QString& platform)
{
    const QString p = platform.toLower();
    if (p == u"android"_s) {
        return TsIcon::phoneAndroid;
    }
    if (p == u"ios"_s) {
        return TsIcon::phoneIphone;
    }
    if (p == u"macos"_s || p == u"mac"_s) {
        return TsIcon::laptop;
    }
    if (p == u"windows"_s) {
        return TsIcon::windowsApp;
    }
    if (p == u"linux"_s) {
        return TsIcon::computer;
    }
    // Unknown or empty platform text gets the generic devices icon.
    return TsIcon::devices;
}

QString addressBookLastConnect(const QDateTime& at, const QDateTime& now)
{
    // A time after `now` gives a negative count and so falls into the first branch.
    const qint64 seconds = at.secsTo(now);
    if (seconds < 60) {
        return u"刚刚连接"_s;
    }
    if (seconds < 3600) {
        // Integer division truncates: 119 seconds gives "1分钟前", and 7,200 seconds reaches the
        // hours branch as 2.
        return QString::number(seconds / 60) + u"分钟前"_s;
    }
    if (seconds < 86400) {
        return QString::number(seconds / 3600) + u"小时前"_s;
    }
    if (seconds < 7 * 86400) {
        return QString::number(seconds / 86400) + u"天前"_s;
    }
    const QDate day = at.toLocalTime().date();
    // Beyond a week, only the local month and day are shown, with no year.
    return QString::number(day.month()) + u"/"_s + QString::number(day.day());
}

AddressBookConnectRoute addressBookConnectRoute(const AddressBookEntry& entry,
                                                const std::optional<QString>& scope)
{
    // The shell stores LAN addresses with the scope of the moment; a LAN
    // host is reached directly whatever server is set.
    if (isDirectDeviceAddress(entry.deviceId)) {
        return AddressBookConnectRoute::direct;
    }
    // An entry saved without a scope counts as belonging to every server. The stored scope is
    // normalized before it is compared with the current one.
    if (entry.endpointScope && normalizedEndpointScope(entry.endpointScope) != scope) {
        return AddressBookConnectRoute::otherServer;
    }
    return AddressBookConnectRoute::deviceCode;
}

} // namespace tessivo
