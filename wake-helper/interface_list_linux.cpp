#include "system_network.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

namespace wake {

std::string deviceOf(const char* entryName)
{
    // Addresses added with a label appear under "device:label".
    const std::string name = entryName;
    return name.substr(0, name.find(':'));
}

bool linkHardware(const ifaddrs& entry, std::vector<std::uint8_t>& out)
{
    if (!entry.ifa_addr || entry.ifa_addr->sa_family != AF_PACKET) {
        return false;
    }
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(entry.ifa_addr);
    out.assign(ll->sll_addr, ll->sll_addr + ll->sll_halen);
    // Interfaces without a link address (loopback, tunnels) report zeros.
    bool allZero = true;
    for (std::uint8_t b : out) {
        allZero &= b == 0;
    }
    if (allZero) {
        out.clear();
    }
    return true;
}

} // namespace wake
