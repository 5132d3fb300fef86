#pragma once

#include <QString>

namespace tessivo {

/// What the device connection dialog hands back after a connect.
struct DeviceConnectionResult {
    /// The id the bridge gave the new session.
    QString sessionId;
    /// The access code as typed, possibly empty.
    QString password;

    bool operator==(const DeviceConnectionResult&) const = default;
};

} // namespace tessivo
