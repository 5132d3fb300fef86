#pragma once

#include "services/lan_relay_server.h"

#include <QHostAddress>

#include <chrono>

namespace tessivo::test {

/// A LAN relay on loopback only, on a free port, closing at once and with
/// no interface to advertise.
inline LanRelayOptions loopbackLanOptions()
{
    LanRelayOptions options;
    options.bindAddress = QHostAddress(QHostAddress::LocalHost);
    options.preferredPort = 0;
    options.closeDelay = std::chrono::milliseconds(0);
    options.interfaces = [] { return QList<LanNetworkInterface>(); };
    return options;
}

} // namespace tessivo::test
