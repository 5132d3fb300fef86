#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace tessivo {

/// Status of a host: the mobile host's native service, or the desktop host
/// (hasPermission: screen recording, accessibilityEnabled: accessibility).
struct AndroidHostState {
    QString state = QStringLiteral("idle");
    bool hasPermission = false;
    bool needsReauthorization = false;
    bool isRunning = false;
    bool accessibilityEnabled = false;
    bool overlayEnabled = false;
    bool notificationsEnabled = false;
    bool batteryOptimizationIgnored = false;
    QString manufacturer;
    std::optional<QString> message;

    /// Absent keys (or null values) take the defaults above; a present value
    /// of another type throws std::invalid_argument.
    static AndroidHostState fromMap(const QVariantMap& map);

    friend bool operator==(const AndroidHostState&, const AndroidHostState&) = default;
};

} // namespace tessivo
