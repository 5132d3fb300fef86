#pragma once

#include <QDateTime>

namespace tessivo {

/// An estimate of this device's clock against another clock.
struct BridgeClockOffset {
    qint64 offsetMs = 0;    ///< this device's clock minus the other clock
    qint64 roundTripMs = 0; ///< round trip of the sample that set it
    QDateTime sampledAt;    ///< local time of that sample
};

} // namespace tessivo
