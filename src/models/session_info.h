#pragma once

#include "models/session_state.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tessivo {

/// The viewer's current session (one at a time).
struct SessionInfo {
    /// "session-" or "direct-" and the epoch milliseconds of the connect.
    QString sessionId;
    /// The peer's nine-digit device id, or the address typed for a direct session.
    QString peerDeviceId;
    QString peerName;
    QString peerPlatform;
    SessionState state = SessionState::idle;
    QDateTime startedAt;
    /// Latest end-to-end frame latency.
    std::optional<qint64> latencyMs;

    /// A copy in `state`; the latency becomes absent with `clearLatency`,
    /// else `latencyMs` when given, else stays.
    SessionInfo copyWith(SessionState newState, std::optional<qint64> newLatencyMs = std::nullopt,
                         bool clearLatency = false) const
    {
        SessionInfo copy = *this;
        copy.state = newState;
        if (clearLatency) {
            copy.latencyMs.reset();
        } else if (newLatencyMs) {
            copy.latencyMs = newLatencyMs;
        }
        return copy;
    }

    bool operator==(const SessionInfo&) const = default;
};

} // namespace tessivo
