#pragma once

#include "models/json_read.h"

namespace tessivo {

/// The relay's demand for this host's screen.
struct HostedScreenDemand {
    qint64 captureEpoch = 0;
    qint64 viewers = 0;
    qint64 expiresInMs = 0;

    /// "capture_epoch", "viewers" and "expires_in_ms": all required numbers,
    /// each truncated to an integer.
    static HostedScreenDemand fromJson(const Json& reply);

    bool operator==(const HostedScreenDemand&) const = default;
};

} // namespace tessivo
