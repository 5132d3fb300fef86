#pragma once

#include "app_network.h"
#include "config.h"
#include "json_text.h"
#include "network_platform.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace wake {

/// The interface called `name` (an address label such as "eth0:1" names its device), or null.
const NetInterface* findInterface(const std::vector<NetInterface>& list, const std::string& name);

/// The MAC text of the interface called `name`; "invalid_interface" when there is none.
Result<std::string> netInterface(NetworkPlatform& platform, const std::string& name);

/// None when the configured interface is still there, up, broadcast-capable, not loopback,
/// has the configured MAC text and carries the configured address with its prefix;
/// "invalid_lan_cidr" for a refused address, else "network_changed".
Status checkNetwork(const Config& config, NetworkPlatform& platform);

/// Every usable (interface, address, MAC) in the system's order; "network_unavailable".
Result<std::vector<AppNetwork>> appNetworks(NetworkPlatform& platform);

/// The candidates as the app reads them: one array of objects in fixed member order.
Json appNetworksJson(const std::vector<AppNetwork>& networks);

/// The interfaces command: prints the advice line and "name\taddress" for every accepted
/// address of an up, non-loopback interface.
Status interfaces(NetworkPlatform& platform, std::FILE* out);

/// Checks the network and opens the sender on it: bound to the configured host address,
/// aimed at its directed broadcast, port 9.
Result<std::unique_ptr<PacketSender>> packetSender(const Config& config, NetworkPlatform& platform);

} // namespace wake
