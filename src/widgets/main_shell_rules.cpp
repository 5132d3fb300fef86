/*
 * Holds pure functions of plain values that the shell and its bars use to decide layout and
 * selection: the sidebar's width rule, which entry is selected for a branch and path, which
 * directory entries the sidebar lists, the mapping between branches and the phone bar's three
 * slots, and what the account item shows for a session. They keep no state, so each result depends
 * only on its arguments.
 */
#include "widgets/main_shell_rules.h"

#include "flows/device_actions.h"

#include <QTextBoundaryFinder>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace tessivo {

bool sidebarExpanded(int windowWidth)
{
    // For example, a window 900 wide gives true and one 899 wide gives false.
    return windowWidth >= kSidebarExpandedFrom;
}

int sidebarWidth(bool expanded)
{
    return expanded ? kSidebarExpandedWidth : kSidebarCollapsedWidth;
}

bool navItemSelected(int itemBranch, int currentBranch, const QString& path)
{
    // On any path starting with "/device/", no destination is selected even on its own branch.
    return itemBranch == currentBranch && !path.startsWith(u"/device/"_s);
}

bool accountItemSelected(int currentBranch)
{
    return currentBranch == kAccountBranch;
}

bool deviceItemSelected(const QString& path, const SidebarDevice& device)
{
    // An exact string match, so a longer path under the device's page does not select it.
    if (path == devicePath(device.key))
        return true;
    for (const QString& alias : device.aliasKeys) {
        if (path == devicePath(alias))
            return true;
    }
    return false;
}

QList<SidebarDevice> sidebarDevicesOf(const QList<DeviceDirectoryEntry>& directory)
{
    QList<SidebarDevice> devices;
    for (const DeviceDirectoryEntry& entry : directory) {
        // Non-primary entries are dropped; the survivors keep the directory's order.
        if (isPrimaryDevice(entry))
            devices.append({entry.key, entry.aliasKeys, entry.name, entry.online});
    }
    return devices;
}

QList<SidebarDevice> sidebarDeviceList(const QList<SidebarDevice>& primary)
{
    // mid returns the whole list when it holds 30 entries or fewer.
    return primary.mid(0, kSidebarMaxDevices);
}

int phoneDestination(int branch)
{
    // Negative branches fall to 0; 1 gives 1; every branch from 2 up gives 2.
    if (branch <= 0)
        return 0;
    return branch == 1 ? 1 : 2;
}

int phoneDestinationBranch(int destination)
{
    static constexpr int branches[] = {0, 1, kAccountBranch};
    // An out-of-range destination maps to branch 0. Slot 2 maps back to kAccountBranch, so
    // branches 2 and 3 do not round-trip.
    return branches[destination < 0 || destination > 2 ? 0 : destination];
}

QString firstGraphemeUpper(const QString& text)
{
    if (text.isEmpty())
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // toNextBoundary returns -1 when no boundary is found; the whole text is then taken.
    const qsizetype end = finder.toNextBoundary();
    return text.left(end > 0 ? end : text.size()).toUpper();
}

AccountItemView accountItemView(const std::optional<AccountSession>& session)
{
    // The signed-out view has no letter (the person icon is shown) and the brand-coloured label.
    if (!session)
        return {u"登录账号"_s, {}, true};
    const QString name = session->displayName.isEmpty() ? session->username : session->displayName;
    // The display name is preferred and the username is the fallback. If both are empty, the item
    // stays signed in but shows a generic label and the icon.
    if (name.isEmpty())
        return {u"已登录"_s, {}, false};
    return {name, firstGraphemeUpper(name), false};
}

} // namespace tessivo
