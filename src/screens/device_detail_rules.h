#pragma once

#include "flows/device_abilities.h"
#include "flows/device_actions.h"
#include "models/device_directory_entry.h"
#include "models/wake_agent.h"
#include "models/wake_request.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessivo {

/// The entry whose key is `key`, or that took `key` in when ids were merged.
std::optional<DeviceDirectoryEntry> findDeviceEntry(const QList<DeviceDirectoryEntry>& entries,
                                                    const QString& key);
/// Where the device is known from, as the info card says.
QString deviceSourceText(const DeviceDirectoryEntry& entry);
/// "最近更新" while online, else "最近在线".
QString deviceSeenLabel(bool online);
/// The local time as "3月5日 09:07".
QString deviceSeenText(const QDateTime& at);
/// The wake card's pill, or nothing.
std::optional<DeviceStatus> wakeCardPill(bool computerOnline,
                                         const std::optional<WakeRequest>& request);
/// The line about the target's helper; `warn` when the helper is offline.
struct DeviceWakeHelperLine {
    QString text;
    bool warn = false;
    bool operator==(const DeviceWakeHelperLine&) const = default;
};
DeviceWakeHelperLine deviceWakeHelperLine(const WakeTarget& target, const QList<WakeAgent>& agents);
/// Whether the note about no online helper shows.
bool wakeShowsNoHelperNote(const WakeTarget& target, bool computerOnline);

/// One button of the actions card.
struct DeviceActionView {
    QString label;
    bool enabled = true;
    bool operator==(const DeviceActionView&) const = default;
};
QList<DeviceActionView> deviceActionViews(const DeviceDirectoryEntry& entry,
                                          const DeviceAbilities& abilities, bool wakeBusy,
                                          bool waking);

/// The large card's control and hint.
struct DeviceHeroView {
    enum class Control { connect, none, wake };
    Control control = Control::none;
    /// The control's text; empty without control.
    QString label;
    bool enabled = false;
    bool busy = false;
    QString hint;
    /// The blue look: the device can be entered now.
    bool blue = false;
    bool operator==(const DeviceHeroView&) const = default;
};
DeviceHeroView deviceHeroView(const DeviceDirectoryEntry& entry, const DeviceAbilities& abilities,
                              bool waking, bool wakeBusy, const std::optional<QString>& connecting);
/// The values of the "更多" menu's items.
QStringList deviceMenuValues(const DeviceDirectoryEntry& entry);

} // namespace tessivo
