#pragma once

// Which of this computer's addresses LAN viewers are told to use.
#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tessivo {

/// One network interface as the address choice sees it.
struct LanNetworkInterface {
    QString name;
    QList<QHostAddress> addresses;
};

using LanInterfaceLister = std::function<QList<LanNetworkInterface>()>;

/// The system's interfaces without their loopback and link-local addresses.
QList<LanNetworkInterface> systemLanInterfaces();

/// How interface names rank for the address choice.
enum class LanAddressScores {
    /// Ethernet and Wi-Fi first, tunnels, bridges and loopback last.
    desktop,
    /// Wi-Fi, Ethernet and hotspot first, cellular data last.
    mobile,
};

/// The IPv4 address LAN viewers should use: the best-ranked interface name,
/// others between; the first listed wins a tie. None when nothing fits or
/// the listing fails.
std::optional<QString> resolveLocalIpv4(const LanInterfaceLister& interfaces,
                                        LanAddressScores scores = LanAddressScores::desktop);

} // namespace tessivo
