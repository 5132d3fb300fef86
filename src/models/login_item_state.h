#pragma once

#include <QVariant>

namespace tessivo {

/// Whether the app opens when the user logs in, as the runner reports it.
struct LoginItemState {
    /// Launch at login can be managed on this computer.
    bool supported = false;
    /// The app is registered to open at login.
    bool enabled = false;
    /// Registered, but waiting for the user's approval in the system settings.
    bool requiresApproval = false;

    /// A reply map ("supported", "enabled", "requiresApproval"): each field
    /// is true only for exactly the boolean true; anything but a map gives
    /// all false.
    static LoginItemState fromMap(const QVariant& reply);
    QVariantMap toMap() const;

    bool operator==(const LoginItemState&) const = default;
};

} // namespace tessivo
