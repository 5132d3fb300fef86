#pragma once

#include "models/wake_target.h"

#include <QList>
#include <QSet>
#include <QString>

namespace tessivo {

/// Targets that carry the MAC address of one computer.
struct WakeTargetGroup {
    /// The best member, also members().first().
    WakeTarget primary;
    /// All members, best first.
    QList<WakeTarget> members;
};

/// "mac:" and the normalised address (trimmed, "-" as ":", upper case) for
/// a well-formed unicast MAC that is not all zero; else "target:" and the id.
QString wakeTargetGroupKey(const WakeTarget& target);

/// Groups in the order their keys first appear; members best first:
/// preferred (an account device, or online), then greater lastSeenMs,
/// agentOnline, setupComplete, and id in ascending order.
QList<WakeTargetGroup> groupWakeTargets(const QList<WakeTarget>& targets,
                                        const QSet<QString>& accountDeviceIds = {});

} // namespace tessivo
