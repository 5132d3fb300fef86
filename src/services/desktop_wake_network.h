#pragma once

#include "models/json_read.h"
#include "utils/platform_capabilities.h"

#include <QList>
#include <QString>

#include <optional>

namespace tessivo {

/// One candidate home network from the helper's listing.
struct DesktopWakeNetwork {
    QString interface;
    QString ipv4Cidr;
    QString interfaceHardware;

    /// {"interface", "ipv4_cidr", "interface_hardware"} in that order.
    Json config() const;
    /// One listed object; each member must be text.
    static DesktopWakeNetwork fromJson(const Json& object);

    bool operator==(const DesktopWakeNetwork&) const = default;
};

/// The network to use without asking, or none when the user must choose.
/// Virtual, tunnel and container interfaces are dropped by the platform's
/// names; one left is the choice, else the one wired or wireless LAN name.
std::optional<DesktopWakeNetwork>
pickHomeNetwork(const QList<DesktopWakeNetwork>& networks,
                TargetPlatform platform = PlatformCapabilities::current().platform());

} // namespace tessivo
