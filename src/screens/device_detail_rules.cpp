/*
 * Holds the stateless rules of the device detail page. They turn a directory entry, its abilities
 * and the wake data into texts and the small view structs the cards display. Nothing here keeps
 * state, so the screen can call them again on every refresh and compare results by value.
 */
#include "screens/device_detail_rules.h"

#include "screens/my_devices_rules.h"

using namespace Qt::StringLiterals;

namespace tessivo {

// Entries are scanned in list order, and the first one whose key or alias list holds `key` wins.
std::optional<DeviceDirectoryEntry> findDeviceEntry(const QList<DeviceDirectoryEntry>& entries,
                                                    const QString& key)
{
    for (const DeviceDirectoryEntry& entry : entries) {
        if (entry.key == key || entry.aliasKeys.contains(key)) {
            return entry;
        }
    }
    return std::nullopt;
}

QString deviceSourceText(const DeviceDirectoryEntry& entry)
{
    // Checks run in a fixed order: a missing endpoint scope first, then account ownership, then
    // favourite, then a wake target. An entry that is both account-owned and a favourite therefore
    // shows the account text.
    if (!entry.endpointScope) {
        return u"来源未记录，连接前会确认服务器"_s;
    }
    if (entry.accountOwned) {
        return u"同一账号"_s;
    }
    if (entry.favorite) {
        return u"已收藏"_s;
    }
    return entry.wake ? u"远程开机"_s : u"连接记录"_s;
}

QString deviceSeenLabel(bool online)
{
    return online ? u"最近更新"_s : u"最近在线"_s;
}

QString deviceSeenText(const QDateTime& at)
{
    const QDateTime local = at.toLocalTime();
    // Month and day have no leading zero, while `HH:mm` is zero-padded, and everything is in local
    // time.
    return QString::number(local.date().month()) + u"月"_s + QString::number(local.date().day()) +
           u"日 "_s + local.toString(u"HH:mm"_s);
}

std::optional<DeviceStatus> wakeCardPill(bool computerOnline,
                                         const std::optional<WakeRequest>& request)
{
    // A computer that is online outranks any request phase, even a failed one.
    if (computerOnline) {
        return DeviceStatus{u"电脑已上线"_s, TsTone::online};
    }
    if (!request) {
        return std::nullopt;
    }
    // Queued and claimed share one text, as do the three unsuccessful endings. An unknown phase
    // gives no pill, the same as having no request at all.
    switch (request->phase) {
    case WakePhase::queued:
    case WakePhase::claimed:
        return DeviceStatus{u"正在发送开机信号"_s, TsTone::power};
    case WakePhase::sent:
        return DeviceStatus{u"已发出，等待电脑上线"_s, TsTone::power};
    case WakePhase::online:
        return DeviceStatus{u"上次开机成功"_s, TsTone::online};
    case WakePhase::unconfirmed:
        return DeviceStatus{u"已发出，但未等到电脑上线"_s, TsTone::warning};
    case WakePhase::expired:
    case WakePhase::failed:
    case WakePhase::interrupted:
        return DeviceStatus{u"上次开机没有成功"_s, TsTone::danger};
    case WakePhase::cancelled:
        return DeviceStatus{u"上次开机已取消"_s, TsTone::neutral};
    case WakePhase::unknown:
        break;
    }
    return std::nullopt;
}

DeviceWakeHelperLine deviceWakeHelperLine(const WakeTarget& target, const QList<WakeAgent>& agents)
{
    // Looks for the target's agent by id and shows its name with online or offline. An id not in
    // the list gives the removed text. In both cases, `warn` follows only `agentOnline`.
    for (const WakeAgent& agent : agents) {
        if (agent.id == target.agentId) {
            return {u"家中助手："_s + agent.name + u" · "_s +
                        (target.agentOnline ? u"在线"_s : u"离线"_s),
                    !target.agentOnline};
        }
    }
    return {u"家中助手已被移除"_s, !target.agentOnline};
}

bool wakeShowsNoHelperNote(const WakeTarget& target, bool computerOnline)
{
    return !target.agentOnline && !computerOnline;
}

QList<DeviceActionView> deviceActionViews(const DeviceDirectoryEntry& entry,
                                          const DeviceAbilities& abilities, bool wakeBusy,
                                          bool waking)
{
    // The buttons come in a fixed order: control and files, then wake, then favourite and copy.
    // Favourite and copy are always enabled.
    QList<DeviceActionView> views;
    const bool connectable = canConnectNow(entry, abilities);
    if (abilities.canControl) {
        views << DeviceActionView{u"远程控制"_s, connectable}
              << DeviceActionView{u"文件传输"_s, connectable};
    }
    if (abilities.canWake && entry.wake) {
        // Wake is offered only when the caller may wake and the entry has a target. It is enabled
        // only while the device is offline and no wake is busy or in progress.
        views << DeviceActionView{u"远程开机"_s, !entry.online && !wakeBusy && !waking};
    }
    views << DeviceActionView{entry.favorite ? u"已收藏"_s : u"收藏"_s, true}
          << DeviceActionView{u"复制设备码"_s, true};
    return views;
}

DeviceHeroView deviceHeroView(const DeviceDirectoryEntry& entry, const DeviceAbilities& abilities,
                              bool waking, bool wakeBusy, const std::optional<QString>& connecting)
{
    DeviceHeroView view;
    if (canConnectNow(entry, abilities)) {
        // Any connection in progress disables the button, even one to another device. In that case
        // the label stays on the enter text and is not busy.
        const bool mine = connecting == entry.key;
        view.control = DeviceHeroView::Control::connect;
        view.label = mine ? u"正在连接"_s : u"进入桌面"_s;
        view.busy = mine;
        view.enabled = !connecting.has_value();
        view.hint = entry.online ? u"点击进入远程桌面"_s : u"对方打开Tessivo后即可连接"_s;
        view.blue = true;
        return view;
    }
    // Not connectable, and wake is not possible or not needed: there is no control, and the hint
    // is the blocked reason or the online/offline text.
    if (entry.online || !abilities.canWake || !entry.wake) {
        view.hint = abilities.controlBlockedReason.value_or(
            entry.online ? u"设备在线"_s : u"设备离线，上线后即可连接"_s);
        return view;
    }
    view.control = DeviceHeroView::Control::wake;
    view.label = waking ? u"正在开机"_s : u"远程开机"_s;
    view.busy = waking;
    view.enabled = !waking && !wakeBusy;
    view.hint = waking ? u"已发出开机信号，等待电脑启动…"_s : u"电脑已关机或休眠"_s;
    return view;
}

QStringList deviceMenuValues(const DeviceDirectoryEntry& entry)
{
    // Favourite is always offered and wake settings only with a target. Forget is offered only for
    // a favourite that is neither account-owned nor a wake target.
    QStringList values{u"favorite"_s};
    if (entry.wake) {
        values << u"wake"_s;
    }
    if (entry.favorite && !entry.accountOwned && !entry.wake) {
        values << u"forget"_s;
    }
    return values;
}

} // namespace tessivo
