/*
 * Derives a device card's texts and its one button from a DeviceDirectoryEntry and its
 * DeviceAbilities. Each function tests its cases in a fixed order, and the first match decides.
 */
#include "widgets/device_card_rules.h"

#include "widgets/device_rules.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

bool wakeReady(const DeviceDirectoryEntry& entry)
{
    // Wake counts as ready only when the entry has wake data and its setup is complete.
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
    // An online device shows no wake note, even when wake is ready.
    const bool wakePart = wakeReady(entry) && !entry.online;
    if (wakePart) {
        parts << u"可远程开机"_s;
    }
    // The note is dropped for this device itself and whenever the wake note was added. Example:
    // offline, wake ready, no control gives "status · platform · 可远程开机".
    if (!abilities.canControl && !abilities.isSelf && !wakePart) {
        parts << u"暂不支持被远程控制"_s;
    }
    return parts.join(u" · "_s);
}

QString deviceGridHint(const DeviceDirectoryEntry& entry, const DeviceAbilities& abilities)
{
    if (wakeReady(entry)) {
        return u"已开启远程开机"_s;
    }
    if (abilities.controlBlockedReason) {
        return *abilities.controlBlockedReason;
    }
    if (entry.online) {
        return u"可以连接"_s;
    }
    // Only devices outside the account that also lack wake data get the verification-code hint.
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
    // Power needs wake data but not finished setup. The button is disabled while this wake runs or
    // while wakeBusy is set.
    if (!entry.online && abilities.canWake && entry.wake) {
        const bool inFlight = waking;
        return {DevicePrimaryAction::Kind::power, inFlight ? u"开机中"_s : u"开机"_s,
                !inFlight && !wakeBusy, size};
    }
    if (canConnectNow(entry, abilities)) {
        const bool mine = connectingKey && *connectingKey == entry.key;
        // Any running connect flow disables every connect button; only the card whose key matches
        // shows the in-progress label.
        return {DevicePrimaryAction::Kind::connect, mine ? u"连接中…"_s : u"连接"_s,
                !connectingKey.has_value(), size};
    }
    // Kind none, with an empty label and disabled.
    return {};
}

} // namespace tessivo
