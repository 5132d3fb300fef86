#pragma once

#include "ipv4_cidr.h"
#include "net_interface.h"
#include "packet_sender.h"
#include "result.h"

#include <memory>
#include <vector>

namespace wake {

/// The system's network as the helper sees it. Neither call blocks for long.
class NetworkPlatform {
public:
    virtual ~NetworkPlatform() = default;
    /// Every interface in the system's order; "network_unavailable" when none can be listed.
    virtual Result<std::vector<NetInterface>> interfaces() = 0;
    /// A UDP socket with broadcast on, tied to `iface` before it is bound to `local` (port 0),
    /// sending to `destination` port 9; "cannot_bind_lan_interface".
    virtual Result<std::unique_ptr<PacketSender>>
    openSender(const NetInterface& iface, const Ipv4& local, const Ipv4& destination) = 0;
};

} // namespace wake
