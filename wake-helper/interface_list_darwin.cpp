/*
 * macOS versions of the interface helpers: device names are used as given, and link-layer
 * addresses come from AF_LINK entries.
 */
#include "system_network.h"

#include <ifaddrs.h>
#include <net/if_dl.h>
#include <sys/socket.h>

namespace wake {

std::string deviceOf(const char* entryName)
{
    return entryName;
}

bool linkHardware(const ifaddrs& entry, std::vector<std::uint8_t>& out)
{
    if (!entry.ifa_addr || entry.ifa_addr->sa_family != AF_LINK) {
        return false;
    }
    const auto* dl = reinterpret_cast<const sockaddr_dl*>(entry.ifa_addr);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(LLADDR(dl));
    // sdl_alen can be 0, which yields an empty address with true.
    out.assign(bytes, bytes + dl->sdl_alen);
    return true;
}

} // namespace wake
