/*
 * Builds the device directory by feeding contributions into DirectoryBuilder: first the connection
 * log, oldest first, then the wake groups, the account devices and the saved entries. Each
 * contribution overlays the row keyed by its normalised scope and device id. A present value
 * replaces the row's value and an absent one keeps it, except lastSeen, which keeps the newest
 * time. Under the server's scope, a member id of a wake group is redirected to its primary's row,
 * which lists the group's ids and their keys. The finished rows are then sorted for display.
 */
#include "utils/device_directory.h"

#include "utils/endpoint_scope.h"
#include "utils/wake_target_grouping.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace tessivo {

namespace {

/// What one list says about one device; an absent value says nothing.
struct Contribution {
    // Only deviceId is always meaningful; name and platform count as absent when empty, and the
    // other fields when nullopt.
    QString deviceId;
    std::optional<QString> scope;
    QString name = {};
    QString platform = {};
    std::optional<bool> online = std::nullopt;
    std::optional<bool> favorite = std::nullopt;
    std::optional<bool> accountOwned = std::nullopt;
    std::optional<QDateTime> lastSeen = std::nullopt;
    std::optional<WakeTarget> wake = std::nullopt;
};

class DirectoryBuilder {
public:
    // The group maps are filled only when there is a server scope, so without one placeOf never
    // redirects an id; an id listed in several groups maps to the last group's primary.
    DirectoryBuilder(std::optional<QString> serverScope, const QList<WakeTargetGroup>& groups)
        : m_serverScope(std::move(serverScope))
    {
        if (!m_serverScope) {
            return;
        }
        for (const WakeTargetGroup& group : groups) {
            m_groupByPrimary.insert(group.primary.deviceId, group);
            for (const WakeTarget& member : group.members) {
                m_primaryOf.insert(member.deviceId, group.primary.deviceId);
            }
        }
    }

    bool hasRowFor(const QString& deviceId, const std::optional<QString>& scope) const
    {
        // Because placement is shared with merge, a member id answers for its primary's row.
        const Place place = placeOf(deviceId, scope);
        return m_rows.contains(place.key);
    }

    void merge(const Contribution& c)
    {
        const Place place = placeOf(c.deviceId, c.scope);
        const auto found = m_rows.constFind(place.key);
        // base is the row from earlier contributions, or null for the first one at this key.
        const DeviceDirectoryEntry* base = found == m_rows.constEnd() ? nullptr : &*found;

        // The row is rebuilt from scratch on every merge, so deviceIds and aliasKeys come from the
        // group each time and are never carried over from base.
        DeviceDirectoryEntry row;
        row.key = place.key;
        row.deviceId = place.id;
        row.endpointScope = place.scope;
        // Only rows in the server scope get deviceIds: the primary first, then the other members,
        // deduplicated and sorted.
        if (const auto group =
                place.inScope ? m_groupByPrimary.constFind(place.id) : m_groupByPrimary.constEnd();
            group != m_groupByPrimary.constEnd()) {
            QStringList others;
            for (const WakeTarget& member : group->members) {
                if (member.deviceId != place.id && !others.contains(member.deviceId)) {
                    others.append(member.deviceId);
                }
            }
            std::sort(others.begin(), others.end());
            row.deviceIds = QStringList{place.id} + others;
        }
        // For example, a record named "desk" followed by a saved entry with an empty alias keeps
        // "desk"; a first contribution with no name falls back to the id.
        row.name = !c.name.isEmpty() ? c.name : base ? base->name : place.id;
        row.platform = !c.platform.isEmpty() ? c.platform
                       : base                ? base->platform
                                             : DeviceDirectoryEntry::kUnknownPlatform;
        // An absent flag keeps the row's value, which is false when there is no row; once a flag
        // is true, only a contribution that says false clears it.
        row.online = c.online.value_or(base && base->online);
        row.favorite = c.favorite.value_or(base && base->favorite);
        row.accountOwned = c.accountOwned.value_or(base && base->accountOwned);
        // For example, a record at 10:00 followed by an account update at 09:00 keeps 10:00.
        if (c.lastSeen && (!base || !base->lastSeen || *c.lastSeen > *base->lastSeen)) {
            row.lastSeen = c.lastSeen;
        } else if (base) {
            row.lastSeen = base->lastSeen;
        }
        if (c.wake) {
            row.wake = c.wake;
        } else if (base) {
            row.wake = base->wake;
        }
        // Each other member's key under the same scope is listed beside the row's own key.
        for (const QString& id : std::as_const(row.deviceIds)) {
            const QString alias = deviceDirectoryKey(place.scope, id);
            if (alias != place.key) {
                row.aliasKeys.append(alias);
            }
        }
        // The insert replaces the earlier row under this key.
        m_rows.insert(place.key, std::move(row));
    }

    QList<DeviceDirectoryEntry> sorted() const
    {
        QList<DeviceDirectoryEntry> rows = m_rows.values();
        const auto seen = [](const DeviceDirectoryEntry& e) {
            return e.lastSeen ? e.lastSeen->toMSecsSinceEpoch() : 0;
        };
        // The order is online first, then favourites, then latest lastSeen (none counts as 0),
        // then key; keys are unique in the hash, so the order is total.
        std::sort(rows.begin(), rows.end(),
                  [&](const DeviceDirectoryEntry& a, const DeviceDirectoryEntry& b) {
                      if (a.online != b.online) {
                          return a.online;
                      }
                      if (a.favorite != b.favorite) {
                          return a.favorite;
                      }
                      if (seen(a) != seen(b)) {
                          return seen(a) > seen(b);
                      }
                      return a.key < b.key;
                  });
        return rows;
    }

private:
    struct Place {
        std::optional<QString> scope;
        bool inScope = false;
        QString id;
        QString key;
    };

    Place placeOf(const QString& deviceId, const std::optional<QString>& scope) const
    {
        Place place;
        place.scope = normalizedEndpointScope(scope);
        place.inScope = m_serverScope && place.scope == m_serverScope;
        place.id = place.inScope ? m_primaryOf.value(deviceId, deviceId) : deviceId;
        place.key = deviceDirectoryKey(place.scope, place.id);
        return place;
    }

    std::optional<QString> m_serverScope;
    QHash<QString, WakeTargetGroup> m_groupByPrimary;
    QHash<QString, QString> m_primaryOf;
    QHash<QString, DeviceDirectoryEntry> m_rows;
};

QList<WakeTargetGroup> wakeGroups(const std::optional<QString>& serverScope,
                                  const QList<WakeTarget>& targets,
                                  const QList<AccountDevice>& accountDevices)
{
    if (!serverScope) {
        // Without a server nothing says which targets are one computer.
        QList<WakeTargetGroup> groups;
        for (const WakeTarget& target : targets) {
            groups.append(WakeTargetGroup{target, {target}});
        }
        return groups;
    }
    QSet<QString> accountIds;
    for (const AccountDevice& device : accountDevices) {
        accountIds.insert(device.deviceId);
    }
    // With a server, grouping is left to groupWakeTargets, given the set of the account's device
    // ids.
    return groupWakeTargets(targets, accountIds);
}

} // namespace

QList<DeviceDirectoryEntry> mergeDeviceDirectory(const QList<AccountDevice>& accountDevices,
                                                 const std::optional<QString>& serverAddress,
                                                 const QList<ConnectionRecord>& connectionRecords,
                                                 const QList<AddressBookEntry>& savedEntries,
                                                 const QList<WakeTarget>& wakeTargets)
{
    const std::optional<QString> serverScope = normalizedEndpointScope(serverAddress);
    const QList<WakeTargetGroup> groups = wakeGroups(serverScope, wakeTargets, accountDevices);
    DirectoryBuilder builder(serverScope, groups);

    QList<ConnectionRecord> records = connectionRecords;
    // Oldest first, so a later connection's hostname and OS overwrite earlier ones; stable_sort
    // keeps the input order among equal times.
    std::stable_sort(records.begin(), records.end(),
                     [](const ConnectionRecord& a, const ConnectionRecord& b) {
                         return a.connectedAt < b.connectedAt;
                     });
    for (const ConnectionRecord& record : std::as_const(records)) {
        builder.merge({.deviceId = record.peerId,
                       .scope = record.endpointScope,
                       .name = record.peerHostname,
                       .platform = record.peerOs,
                       .lastSeen = record.connectedAt});
    }

    // Each group row goes under serverScope, or the "legacy" key when there is none, with platform
    // "windows", and is online when any member is.
    for (const WakeTargetGroup& group : groups) {
        const bool online = std::any_of(group.members.cbegin(), group.members.cend(),
                                        [](const WakeTarget& t) { return t.online; });
        builder.merge({.deviceId = group.primary.deviceId,
                       .scope = serverScope,
                       .name = group.primary.name,
                       .platform = QStringLiteral("windows"),
                       .online = online,
                       .wake = group.primary});
    }

    // Account devices come after the wake groups, so their non-empty hostname and platform win,
    // and every one is marked online and account-owned.
    for (const AccountDevice& device : accountDevices) {
        // 0 means the server did not say: no last seen rather than 1970.
        std::optional<QDateTime> seen;
        if (device.updatedAtMs != 0) {
            seen = QDateTime::fromMSecsSinceEpoch(device.updatedAtMs, Qt::UTC).toLocalTime();
        }
        builder.merge({.deviceId = device.deviceId,
                       .scope = serverScope,
                       .name = device.hostname,
                       .platform = device.platform,
                       .online = true,
                       .accountOwned = true,
                       .lastSeen = seen});
    }

    for (const AddressBookEntry& entry : savedEntries) {
        // A saved platform fills only a new row; a known row keeps its own.
        const bool known = builder.hasRowFor(entry.deviceId, entry.endpointScope);
        builder.merge({.deviceId = entry.deviceId,
                       .scope = entry.endpointScope,
                       .name = entry.alias,
                       .platform = known ? QString() : entry.platform,
                       .favorite = true});
    }

    return builder.sorted();
}

} // namespace tessivo
