#pragma once

#include "models/address_book_entry.h"
#include "ui/ts_icons.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tessivo {

/// The icon of a saved device's platform text, compared whole in lower case.
TsIcon addressBookPlatformIcon(const QString& platform);
/// How long ago a saved device was last connected: "刚刚连接" under a minute
/// (also for a time ahead of `now`), minutes, hours, days, then "M/D".
QString addressBookLastConnect(const QDateTime& at, const QDateTime& now);

/// What a tap on a saved device does on the server of `scope`.
enum class AddressBookConnectRoute {
    /// Saved under another server: say so, open nothing.
    otherServer,
    /// Ask for the access code, then connect by device code.
    deviceCode,
    /// A LAN address: ask for the access code, then connect directly.
    direct,
};
AddressBookConnectRoute addressBookConnectRoute(const AddressBookEntry& entry,
                                                const std::optional<QString>& scope);

} // namespace tessivo
