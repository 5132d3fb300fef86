/*
 * Groups wake targets that share one computer's MAC address and orders each group best first.
 * wakeTargetGroupKey normalises the MAC into a key. Malformed, all-zero or multicast addresses
 * fall back to the target's id, so such targets group only by id. groupWakeTargets buckets by that
 * key in first-seen order and sorts every bucket by a ranking tuple.
 */
#include "utils/wake_target_grouping.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <tuple>

using namespace Qt::StringLiterals;

namespace tessivo {

QString wakeTargetGroupKey(const WakeTarget& target)
{
    static const QRegularExpression pattern(u"^(?:[0-9A-F]{2}:){5}[0-9A-F]{2}$"_s);
    const QString mac = target.mac.trimmed().replace(u'-', u':').toUpper();
    if (pattern.match(mac).hasMatch()) {
        const QStringList bytes = mac.split(u':');
        const bool allZero = std::all_of(bytes.begin(), bytes.end(),
                                         [](const QString& b) { return b == u"00"_s; });
        // The low bit of the first byte marks multicast: "01:00:5E:00:00:01" is rejected,
        // "00:1A:2B:3C:4D:5E" kept.
        const bool unicast = (bytes.first().toInt(nullptr, 16) & 1) == 0;
        if (!allZero && unicast) {
            return u"mac:"_s + mac;
        }
    }
    return u"target:"_s + target.id;
}

QList<WakeTargetGroup> groupWakeTargets(const QList<WakeTarget>& targets,
                                        const QSet<QString>& accountDeviceIds)
{
    QList<QList<WakeTarget>> grouped;
    QHash<QString, qsizetype> indexOfKey;
    for (const WakeTarget& target : targets) {
        const QString key = wakeTargetGroupKey(target);
        const auto it = indexOfKey.constFind(key);
        if (it == indexOfKey.constEnd()) {
            indexOfKey.insert(key, grouped.size());
            grouped.append({target});
        } else {
            grouped[*it].append(target);
        }
    }

    // Tuples compare left to right, so preferred outranks any lastSeenMs; a missing lastSeenMs
    // ranks as 0.
    const auto rank = [&](const WakeTarget& t) {
        const bool preferred = accountDeviceIds.contains(t.deviceId) || t.online;
        // Greater is better for every part but the id.
        return std::make_tuple(preferred, t.lastSeenMs.value_or(0), t.agentOnline,
                               t.setupComplete);
    };
    QList<WakeTargetGroup> groups;
    groups.reserve(grouped.size());
    for (QList<WakeTarget>& members : grouped) {
        // Descending rank, then ascending id; stable_sort keeps input order among members with
        // equal rank and id.
        std::stable_sort(members.begin(), members.end(),
                         [&](const WakeTarget& a, const WakeTarget& b) {
                             const auto ra = rank(a);
                             const auto rb = rank(b);
                             if (ra != rb) {
                                 return ra > rb;
                             }
                             return a.id < b.id;
                         });
        // Every bucket was created with one target, so first() is never taken on an empty list.
        groups.append({members.first(), members});
    }
    return groups;
}

} // namespace tessivo
