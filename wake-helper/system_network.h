#pragma once

#include "network_platform.h"

struct ifaddrs;

namespace wake {

/// The real network: getifaddrs for the list, a UDP socket tied to the interface for sending.
class SystemNetwork : public NetworkPlatform {
public:
    Result<std::vector<NetInterface>> interfaces() override;
    Result<std::unique_ptr<PacketSender>> openSender(const NetInterface& iface, const Ipv4& local,
                                                     const Ipv4& destination) override;
};

// Per-platform pieces (interface_list_<os>.cpp, sender_<os>.cpp).

/// The device an interface or address entry belongs to: an address label ("eth0:1") names
/// its device ("eth0").
std::string deviceOf(const char* entryName);
/// The hardware address carried by a link-level entry of the list; false for other entries.
bool linkHardware(const ifaddrs& entry, std::vector<std::uint8_t>& out);
/// Opens a UDP/IPv4 socket with broadcast on and tied to `iface`, not yet bound; -1 on failure.
int openTiedSocket(const NetInterface& iface);

} // namespace wake
