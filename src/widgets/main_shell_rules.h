#pragma once

#include "flows/device_actions.h"
#include "models/account_session.h"
#include "models/device_directory_entry.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessivo {

/// One entry of the sidebar's "我的设备" list.
struct SidebarDevice {
    /// The directory key the device page is opened under.
    QString key;
    /// Keys of entries merged into this one (its page may be opened under them).
    QStringList aliasKeys;
    QString name;
    bool online = false;

    bool operator==(const SidebarDevice&) const = default;
};

inline constexpr int kSidebarExpandedFrom = 900;
inline constexpr int kSidebarExpandedWidth = 244;
inline constexpr int kSidebarCollapsedWidth = 76;
inline constexpr int kSidebarMaxDevices = 30;
inline constexpr int kAccountBranch = 4;

bool sidebarExpanded(int windowWidth);
int sidebarWidth(bool expanded);

/// A destination is selected on its branch, except on a device page, where
/// the device entry is highlighted instead.
bool navItemSelected(int itemBranch, int currentBranch, const QString& path);
bool accountItemSelected(int currentBranch);
/// The current path is the device's page, under its key or one of its aliases.
bool deviceItemSelected(const QString& path, const SidebarDevice& device);
/// The primary entries of the directory, in its order.
QList<SidebarDevice> sidebarDevicesOf(const QList<DeviceDirectoryEntry>& directory);
/// The entries the sidebar lists: the first 30 primary ones, in order.
QList<SidebarDevice> sidebarDeviceList(const QList<SidebarDevice>& primary);

/// The phone bar's destination for a branch (0, 1 or 2), and back.
int phoneDestination(int branch);
int phoneDestinationBranch(int destination);

/// The first user-perceived character of `text` (a whole emoji or
/// combining sequence), upper-cased.
QString firstGraphemeUpper(const QString& text);

/// What the account item shows.
struct AccountItemView {
    QString label;
    /// Empty: the person icon instead of a letter.
    QString avatarLetter;
    /// Signed out: the label is drawn in the brand colour.
    bool signedOut = true;

    bool operator==(const AccountItemView&) const = default;
};
AccountItemView accountItemView(const std::optional<AccountSession>& session);

} // namespace tessivo
