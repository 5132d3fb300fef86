#pragma once

#include "models/json_read.h"
#include "models/wake_phase.h"

#include <QString>

namespace tessivo {

/// One wake attempt of a target.
struct WakeRequest {
    QString id;
    WakePhase phase = WakePhase::unknown;
    /// Epoch milliseconds.
    qint64 createdAtMs = 0;

    /// One request object. "target_id" must be text and the optional
    /// "claimed_at_ms", "sent_at_ms", "online_at_ms" numbers and
    /// "error_code" text; none of them is kept.
    static WakeRequest fromJson(const Json& object);
    /// The reply's "requests".
    static QList<WakeRequest> listFromJson(const Json& reply);

    bool inFlight() const { return isWakeInFlight(phase); }

    bool operator==(const WakeRequest&) const = default;
};

} // namespace tessivo
