// The device actions that read the wake holder.
#include "flows/device_actions.h"

#include "providers/address_book_provider.h"
#include "providers/auth_provider.h"
#include "providers/connection_provider.h"
#include "providers/holder_context.h"
#include "providers/settings_provider.h"
#include "providers/wake_provider.h"
#include "utils/device_directory.h"
#include "utils/endpoint_scope.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include <QDateTime>
#include <QPointer>
#include <QVariant>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {
// Marks a view that has already subscribed, so later calls to watchDeviceDirectory add no further
// watchers and only the first call's onChange is kept.
const char* const kWatchingProperty = "tessivo.watchesDeviceDirectory";
}

// A missing holder adds an empty list, and missing settings give an empty server, so the merge
// still runs with whatever holders exist.
QList<DeviceDirectoryEntry> deviceDirectory(HolderContext& holders)
{
    AuthProvider* auth = holders.read<AuthProvider>();
    ConnectionProvider* connections = holders.read<ConnectionProvider>();
    AddressBookProvider* book = holders.read<AddressBookProvider>();
    WakeProvider* wake = holders.read<WakeProvider>();
    SettingsProvider* settings = holders.read<SettingsProvider>();
    const QString server = settings ? settings->signalingServer() : QString();
    QList<AccountDevice> accountDevices;
    // The account's list may still belong to the server used before.
    if (auth && normalizedEndpointScope(auth->devicesScope()) == normalizedEndpointScope(server)) {
        accountDevices = auth->devices();
    }
    // The account devices, kept only when their scope matches, are merged with recent connections,
    // address-book entries and wake targets for the same server.
    return mergeDeviceDirectory(accountDevices, server,
                                connections ? connections->recentConnections()
                                            : QList<ConnectionRecord>(),
                                book ? book->allEntries() : QList<AddressBookEntry>(),
                                wake ? wake->targets() : QList<WakeTarget>());
}

QList<DeviceDirectoryEntry> watchDeviceDirectory(QWidget* view, std::function<void()> onChange)
{
    // Without a holder context there is nothing to read or watch, so the view gets an empty
    // directory and no subscription.
    HolderContext* holders = HolderContext::of(view);
    if (holders == nullptr) {
        return {};
    }
    if (!view->property(kWatchingProperty).toBool()) {
        view->setProperty(kWatchingProperty, true);
        holders->watch<AuthProvider>(view, onChange);
        holders->watch<ConnectionProvider>(view, onChange);
        holders->watch<AddressBookProvider>(view, onChange);
        holders->watch<WakeProvider>(view, onChange);
        holders->watch<SettingsProvider>(view, onChange);
    }
    return deviceDirectory(*holders);
}

DeviceStatus deviceStatus(const DeviceDirectoryEntry& entry, const WakeProvider& wake)
{
    // An entry without a wake target is never waking and has no latest request, which leaves
    // deviceStatusOf to its other rules.
    const bool waking = entry.wake && wake.isWaking(*entry.wake);
    const std::optional<WakeRequest> latest =
        entry.wake ? wake.latestRequestForTarget(*entry.wake) : std::nullopt;
    return deviceStatusOf(entry, waking, latest, QDateTime::currentMSecsSinceEpoch());
}

QCoro::Task<> wakeDevice(QWidget* context, WakeTarget target)
{
    HolderContext* holders = HolderContext::of(context);
    // Both are held as QPointer because either object may be destroyed while the wake is awaited.
    QPointer<WakeProvider> wake = holders ? holders->read<WakeProvider>() : nullptr;
    QPointer<SnackBarHost> snackBars = SnackBarHost::ofContext(holders);
    if (!wake) {
        co_return;
    }
    const bool sent = co_await wake->wake(target);
    QString text;
    if (sent) {
        text = u"开机信号已发出，电脑启动并运行Tessivo后会显示在线"_s;
    } else {
        // The provider is checked again after the await; its own error text is preferred, else a
        // generic retry message.
        text = wake && wake->error() ? *wake->error() : u"开机请求没有发出，请稍后重试"_s;
    }
    // If the snack bar host went away during the wake, the outcome is not shown.
    if (snackBars) {
        snackBars->show(text);
    }
}

} // namespace tessivo
