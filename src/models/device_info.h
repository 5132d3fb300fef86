#pragma once

#include <QString>

namespace tessivo {

/// This device's identity.
struct DeviceInfo {
    /// Nine decimal digits, the first one 1 to 9.
    QString deviceId;
    QString platform;
    /// The computer's name.
    QString hostname;

    bool operator==(const DeviceInfo&) const = default;
};

} // namespace tessivo
