/*
 * Checks and uses the configured LAN interface. Each entry point asks NetworkPlatform for a fresh
 * interface list and locates names with findInterface. checkNetwork compares the configured
 * interface against Config. packetSender runs that check, lists interfaces again and opens the
 * socket. appNetworks and interfaces list candidate addresses, keeping only those broadcastFor
 * accepts.
 */
#include "network_check.h"

#include "clean.h"

namespace wake {

namespace {

std::string addressText(const InterfaceAddress& a)
{
    return cidrText(a.address, a.prefix);
}

} // namespace

const NetInterface* findInterface(const std::vector<NetInterface>& list, const std::string& name)
{
    for (const NetInterface& i : list) {
        if (i.name == name) {
            return &i;
        }
    }
    // An address label such as "eth0:1" falls back to the device "eth0". A name without a colon
    // yields itself, and ":1" yields an empty device; both skip this second search.
    const std::string device = name.substr(0, name.find(':'));
    if (device != name && !device.empty()) {
        for (const NetInterface& i : list) {
            if (i.name == device) {
                return &i;
            }
        }
    }
    return nullptr;
}

Result<std::string> netInterface(NetworkPlatform& platform, const std::string& name)
{
    Result<std::vector<NetInterface>> list = platform.interfaces();
    // A failed listing is reported the same way as an unknown name.
    const NetInterface* iface = list ? findInterface(*list, name) : nullptr;
    if (!iface) {
        return fault("invalid_interface");
    }
    return macText(iface->hardware);
}

Status checkNetwork(const Config& config, NetworkPlatform& platform)
{
    // The configured address is validated first, so a refused CIDR returns broadcastFor's error
    // instead of network_changed.
    if (Result<Ipv4> b = broadcastFor(config.ipv4Cidr); !b) {
        return b.error();
    }
    const Status changed = fault("network_changed");
    Result<std::vector<NetInterface>> list = platform.interfaces();
    if (!list) {
        return changed;
    }
    const NetInterface* iface = findInterface(*list, config.interface);
    if (!iface || !iface->up || !iface->broadcast || iface->loopback) {
        return changed;
    }
    // An empty configured MAC never matches, even on an interface without hardware whose MAC text
    // is also empty.
    if (config.interfaceHardware.empty() || macText(iface->hardware) != config.interfaceHardware) {
        return changed;
    }
    // The match is on the full text including the prefix, so the same host address with another
    // prefix length counts as changed.
    for (const InterfaceAddress& a : iface->addresses) {
        if (addressText(a) == config.ipv4Cidr) {
            return std::nullopt;
        }
    }
    return changed;
}

Result<std::vector<AppNetwork>> appNetworks(NetworkPlatform& platform)
{
    Result<std::vector<NetInterface>> list = platform.interfaces();
    if (!list) {
        return fault("network_unavailable");
    }
    std::vector<AppNetwork> out;
    for (const NetInterface& i : *list) {
        // Only six-byte hardware addresses are offered, the length magicPacket builds packets
        // from.
        if (!i.up || !i.broadcast || i.loopback || i.hardware.size() != 6) {
            continue;
        }
        for (const InterfaceAddress& a : i.addresses) {
            const std::string text = addressText(a);
            if (broadcastFor(text)) {
                out.push_back({i.name, text, macText(i.hardware)});
            }
        }
    }
    return out;
}

Json appNetworksJson(const std::vector<AppNetwork>& networks)
{
    Json out = Json::array();
    for (const AppNetwork& n : networks) {
        Json item;
        item["interface"] = n.interface;
        item["ipv4_cidr"] = n.ipv4Cidr;
        item["interface_hardware"] = n.interfaceHardware;
        out.push_back(std::move(item));
    }
    return out;
}

Status interfaces(NetworkPlatform& platform, std::FILE* out)
{
    Result<std::vector<NetInterface>> list = platform.interfaces();
    if (!list) {
        return fault("network_unavailable");
    }
    std::fputs("请明确选择电脑所在局域网的接口和 IPv4，不要选择 WAN、访客网或 VPN。\n", out);
    for (const NetInterface& i : *list) {
        if (!i.up || i.loopback) {
            continue;
        }
        for (const InterfaceAddress& a : i.addresses) {
            const std::string text = addressText(a);
            // Unlike appNetworks, this also prints interfaces without broadcast or a six-byte
            // hardware address.
            if (broadcastFor(text)) {
                // A name is whatever the system allows, escape sequences included.
                std::fprintf(out, "%s\t%s\n", clean(i.name).c_str(), text.c_str());
            }
        }
    }
    return std::nullopt;
}

Result<std::unique_ptr<PacketSender>> packetSender(const Config& config, NetworkPlatform& platform)
{
    if (Status changed = checkNetwork(config, platform)) {
        return *changed;
    }
    // The list is fetched again because checkNetwork keeps no pointer into it. If the interface
    // disappears between the two listings, the result is network_changed.
    Result<std::vector<NetInterface>> list = platform.interfaces();
    const NetInterface* iface = list ? findInterface(*list, config.interface) : nullptr;
    if (!iface) {
        return fault("network_changed");
    }
    // parseCidr supplies the host address to bind, and broadcastFor supplies the destination.
    const std::optional<Ipv4Cidr> cidr = parseCidr(config.ipv4Cidr);
    Result<Ipv4> broadcast = broadcastFor(config.ipv4Cidr);
    if (!cidr || !broadcast) {
        return fault("invalid_lan_cidr");
    }
    return platform.openSender(*iface, cidr->address, *broadcast);
}

} // namespace wake
