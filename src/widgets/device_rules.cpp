/*
 * Pure functions over one directory entry. They decide its status line and tone, whether it is
 * primary, whether it can be connected now, and its page path.
 */
#include "widgets/device_rules.h"

#include "widgets/device_abilities.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace tessivo {

bool isPrimaryDevice(const DeviceDirectoryEntry& entry)
{
    return entry.accountOwned || entry.favorite || entry.wake.has_value();
}

QString devicePath(const DeviceDirectoryEntry& entry) { return devicePath(entry.key); }

// QUrl keeps letters, digits and "-._~", and the extra set keeps "!*'()"; everything else is
// percent-encoded. For example, the key "a b/c" gives "/device/a%20b%2Fc".
QString devicePath(const QString& key)
{
    // What encodeURIComponent leaves as it is.
    return u"/device/"_s + QString::fromLatin1(QUrl::toPercentEncoding(key, "!*'()"));
}

DeviceStatus deviceStatusOf(const DeviceDirectoryEntry& entry, bool waking,
                            const std::optional<WakeRequest>& latestRequest, qint64 nowMs)
{
    if (entry.online) {
        return {u"在线"_s, TsTone::online};
    }
    if (entry.wake && waking) {
        return {u"正在开机"_s, TsTone::power};
    }
    // The request must be unconfirmed and younger than the limit. For example, one created at
    // 100000 ms and checked at 500000 ms is 400000 ms old, which is under 600000, so the warning
    // tone applies.
    if (latestRequest && latestRequest->phase == WakePhase::unconfirmed &&
        nowMs - latestRequest->createdAtMs < kWakeSignalShownMs) {
        return {u"已发送开机信号"_s, TsTone::warning};
    }
    if (!entry.accountOwned && !entry.wake) {
        return {u"按设备码连接"_s, TsTone::neutral};
    }
    return {u"离线"_s, TsTone::neutral};
}

// Control permission comes first: without it, even an online device cannot be connected.
bool canConnectNow(const DeviceDirectoryEntry& entry, const DeviceAbilities& abilities)
{
    if (!abilities.canControl) {
        return false;
    }
    if (entry.online) {
        return true;
    }
    // Its state is unknown: the user may try the code.
    return !entry.accountOwned && !entry.wake;
}

} // namespace tessivo
